// Making a master, and onboarding and offboarding vehicles.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using Key = VDA5050Master::Key;

// A plain TEST, since the refusal needs neither a broker nor a connected master.
TEST(MasterMake, RefusesAnEmptyClient) { EXPECT_THROW(VDA5050Master::make(nullptr), std::invalid_argument); }

TEST_F(MasterTest, RefusesIdentitiesThatAreNotOneTopicLevel) {
  // The last name is given an explicit length of 3; without it the string would end at the NUL and
  // become a harmless "a".
  for (const std::string& bad : {std::string(), std::string("a/b"), std::string("+"), std::string("#"),
                                 std::string("ab+"), std::string("a\0b", 3)}) {
    EXPECT_THROW(master->onboard_agv(bad, "s1", 10, true), std::invalid_argument) << bad;
    EXPECT_THROW(master->onboard_agv("acme", bad, 10, true), std::invalid_argument) << bad;
    // In the four-part overload the first argument is the interface name, which is held to the
    // same rule as the manufacturer and the serial number.
    EXPECT_THROW(master->onboard_agv(bad, "acme", "s1", 10, true), std::invalid_argument) << bad;
  }
  // A refused call must not leave a half-made record behind.
  EXPECT_TRUE(master->get_onboarded_agvs().empty());
  // The loop above already proves that "+" throws; this block is only there for the wording of the
  // message.
  try {
    master->onboard_agv("+", "s1", 10, true);
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "manufacturer must be a non-empty text without '/', '+', '#' or NUL, not '+'");
  }
}

TEST_F(MasterTest, OnboardsOncePerKeyAndListsSorted) {
  master->onboard_agv("zeta", "s2", 10, true);
  master->onboard_agv("acme", "s9", 10, true);
  master->onboard_agv("acme", "s1", 3, false);
  // The key is manufacturer and serial number without the interface name. This call therefore
  // meets the existing acme/s1, and the record still says "uagv" below.
  master->onboard_agv("other", "acme", "s1", 10, true);  // onboarded already: unchanged
  // The vehicles were added as zeta/s2, acme/s9, acme/s1, so the list shows sorting by key and not
  // the order of onboarding.
  EXPECT_EQ(master->get_onboarded_agvs(), (std::vector<Key>{{"acme", "s1"}, {"acme", "s9"}, {"zeta", "s2"}}));
  const auto record = master->get_agv("acme", "s1");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->get_interface_name(), "uagv");
  EXPECT_EQ(record->get_agv_id(), "acme/s1");
  EXPECT_EQ(master->get_agv("acme", "s1"), record);
  EXPECT_EQ(master->get_agv("acme", "nobody"), nullptr);
  EXPECT_TRUE(master->is_agv_onboarded("zeta", "s2"));
  // From here on the checks fix what a record says before the vehicle has sent anything: unknown
  // state, offline, no State and no order.
  EXPECT_EQ(record->get_operational_state(), AGVState::STATE_UNKNOWN);
  EXPECT_EQ(record->get_connection_status(), types::ConnectionState::OFFLINE);
  EXPECT_FALSE(record->get_last_state().has_value());
  EXPECT_FALSE(record->has_active_order());
  EXPECT_FALSE(record->active_order_id().has_value());
}

TEST_F(MasterTest, OtherInterfaceNamesUseTheirOwnTopics) {
  const std::string serial = unique_name("agv");
  master->onboard_agv("fleet2", "acme", serial, 10, true);
  auto raw = transport::create_default_client_shared(broker().address(), unique_name("raw"));
  raw->connect();
  // Published first, on the topic of the default interface name. If the master listened there for
  // this vehicle, the message would raise a connection event of its own. Header id 0 marks it,
  // against 1 for the message on the right topic.
  raw->publish(
      "uagv/v2/acme/" + serial + "/connection",
      R"({"headerId":0,"timestamp":"2024-01-01T00:00:00.000Z","version":"2.0.0","manufacturer":"acme",)"
      R"("serialNumber":")" +
          serial + R"(","connectionState":"OFFLINE"})",
      1, false);
  raw->publish(
      "fleet2/v2/acme/" + serial + "/connection",
      R"({"headerId":1,"timestamp":"2024-01-01T00:00:00.000Z","version":"2.0.0","manufacturer":"acme",)"
      R"("serialNumber":")" +
          serial + R"(","connectionState":"ONLINE"})",
      1, false);
  ASSERT_TRUE(log.wait_for("connection", "acme/" + serial));
  // One event with header id 1 shows that only the fleet2 topic was heard.
  EXPECT_EQ(log.count("connection", "acme/" + serial), 1u);
  EXPECT_EQ(master->get_agv("acme", serial)->get_last_connection()->header.header_id, 1u);
  raw->disconnect();
}

TEST_F(MasterTest, BatchOnboardingSortsEverySpec) {
  master->onboard_agv("acme", "s1", 10, true);
  using Spec = VDA5050Master::OnboardSpec;
  // The five specs end up as one onboarded, two skipped and two failed. acme/s1 is there already,
  // the first acme/s2 is new, "ac/me" and the empty serial number are invalid, and the second
  // acme/s2 meets the one added just before it. Invalid specs are returned in the result instead
  // of thrown, so the others still go through.
  const auto result = master->onboard_agv_batch({Spec{"acme", "s1", 10, true}, Spec{"acme", "s2", 1, false},
                                                 Spec{"ac/me", "s3", 10, true}, Spec{"acme", "", 10, true},
                                                 Spec{"acme", "s2", 5, true}});
  ASSERT_EQ(result.onboarded.size(), 1u);
  EXPECT_EQ(result.onboarded[0].serial_number, "s2");
  // The queue sizes tell the two acme/s2 specs apart: 1 belongs to the first, which was onboarded,
  // and 5 to the repeated one, which was skipped.
  EXPECT_EQ(result.onboarded[0].max_queue_size, 1u);
  ASSERT_EQ(result.skipped_already_onboarded.size(), 2u);
  EXPECT_EQ(result.skipped_already_onboarded[1].max_queue_size, 5u);
  ASSERT_EQ(result.failed.size(), 2u);
  EXPECT_EQ(result.failed[0].manufacturer, "ac/me");

  // Only vehicles really removed are counted. The unknown vehicle and the second acme/s1 add
  // nothing, which leaves 2.
  EXPECT_EQ(master->offboard_agv_batch({{"acme", "s1"}, {"acme", "nobody"}, {"acme", "s2"}, {"acme", "s1"}}),
            2u);
  EXPECT_TRUE(master->get_onboarded_agvs().empty());
}

TEST_F(MasterTest, OffboardedVehiclesAreForgottenButTheirRecordsStayReadable) {
  auto vehicle = ready_vehicle();
  // This shared pointer keeps the record alive after the master has let go of it.
  const auto record = agv(*vehicle);
  master->offboard_agv(vehicle->manufacturer(), vehicle->serial_number());
  // Offboarding a vehicle that is already gone is allowed and does nothing.
  master->offboard_agv(vehicle->manufacturer(), vehicle->serial_number());
  EXPECT_FALSE(master->is_agv_onboarded(vehicle->manufacturer(), vehicle->serial_number()));
  EXPECT_TRUE(record->get_last_state().has_value());
  // Onboarded again, the vehicle starts afresh.
  master->onboard_agv(vehicle->manufacturer(), vehicle->serial_number(), 10, true);
  // A new record is made, so neither the old State nor the old connection carries over.
  EXPECT_NE(agv(*vehicle), record);
  go_online(*vehicle);
  // The vehicle is online again but has not reported to the new record, so the order is refused
  // for want of a State, although the old record still holds one.
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a"})).decision, OrderAssignmentDecision::AGV_NO_STATE_YET);
  EXPECT_FALSE(agv(*vehicle)->get_last_state().has_value());
}

TEST_F(MasterTest, LoadsLayoutsAndKeepsTheLastGoodOne) {
  // The macro is not defined in the code here; the build has to supply it as a string naming the
  // directory of the layout files.
  const std::string data = KESTRUN_LAYOUT_TEST_DATA;
  EXPECT_EQ(master->current_layout(), nullptr);
  const auto good = master->load_layout_from_config(data + "/valid_layout.lif.json");
  EXPECT_TRUE(good.lif.has_value());
  EXPECT_TRUE(good.errors.empty());
  const auto kept = master->current_layout();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, *good.lif);

  const auto broken = master->load_layout_from_config(data + "/unresolved_reference.lif.json");
  EXPECT_FALSE(broken.lif.has_value());
  ASSERT_FALSE(broken.errors.empty());
  EXPECT_EQ(broken.errors[0].kind, layout::LayoutLoadErrorKind::UnresolvedReference);
  // Pointers are compared, not contents: after a failed load the master still holds the very same
  // layout object.
  EXPECT_EQ(master->current_layout(), kept);

  // A missing file comes back as an error in the result, just like a broken one, and not as an
  // exception.
  const auto missing = master->load_layout_from_config(data + "/no_such_file.lif.json");
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].kind, layout::LayoutLoadErrorKind::FileOpenFailed);
}

}  // namespace
}  // namespace kestrun::master::test
