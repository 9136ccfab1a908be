// Messages the vehicle refuses: those addressed to another vehicle or another protocol version,
// and floods of refused or finished messages, which must leave the State small and publishable.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "vehicle_test.hpp"

namespace kestrun::client::adapter::test {
namespace {

using namespace std::chrono_literals;
using types::ActionStatus;

bool references(const types::Error& error, const std::string& key, const std::string& value) {
  if (!error.error_references) return false;
  return std::any_of(error.error_references->begin(), error.error_references->end(),
                     [&](const auto& r) { return r.reference_key == key && r.reference_value == value; });
}

// The validationError that names (key, value), if the State holds one.
const types::Error* validation_error(const types::State& state, const std::string& key,
                                     const std::string& value) {
  for (const auto& error : state.errors) {
    if (error.error_type == "validationError" && references(error, key, value)) return &error;
  }
  return nullptr;
}

std::size_t errors_naming(const types::State& state, const std::string& key, const std::string& value) {
  return static_cast<std::size_t>(std::count_if(state.errors.begin(), state.errors.end(),
                                                [&](const auto& e) { return references(e, key, value); }));
}

std::size_t encoded_size(const types::State& state) { return json(state).dump().size(); }

// A header as the vehicle's own master writes it; each case below spoils one part.
types::Header good_header(const std::string& serial, std::uint32_t header_id) {
  types::Header header;
  header.header_id = header_id;
  header.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  header.version = "2.0.0";
  header.manufacturer = "acme";
  header.serial_number = serial;
  return header;
}

struct Misaddressing {
  const char* name;
  std::function<void(types::Header&)> spoil;
  const char* named_in_error;  // what the error's description must say
};

TEST_F(VehicleTest, MessagesAddressedToAnotherVehicleOrVersionAreRefusedAndTheOrderGoesOn) {
  open(false);
  const std::string serial = master->serial();
  master->send(OrderBuilder("cur", 3, 2).build());
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));

  const std::vector<Misaddressing> cases = {
      {"manufacturer", [](types::Header& h) { h.manufacturer = "other"; }, "manufacturer 'other'"},
      {"serial number", [](types::Header& h) { h.serial_number = "someone-else"; }, "serial number 'someone-else'"},
      {"future version", [](types::Header& h) { h.version = "9.9.9"; }, "version '9.9.9'"},
      {"older version", [](types::Header& h) { h.version = "1.1.0"; }, "version '1.1.0'"},
      {"no version", [](types::Header& h) { h.version = ""; }, "version ''"},
  };
  std::uint32_t header_id = 100;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // An update that would stitch (it starts at the last released node and releases the rest).
    types::Order update = OrderBuilder("cur", 2, 2, static_cast<std::uint32_t>(i + 1), 1).build();
    update.header = good_header(serial, ++header_id);
    c.spoil(update.header);
    master->send_raw("order", json(update).dump());
    // And a cancelOrder, which would end the order.
    types::InstantActions cancel = instant({instant_action("cancel-" + std::to_string(i), "cancelOrder")});
    cancel.header = good_header(serial, ++header_id);
    c.spoil(cancel.header);
    master->send_raw("instantActions", json(cancel).dump());

    const std::string update_id = std::to_string(i + 1);
    const std::string cancel_header = std::to_string(header_id);
    const auto state = master->await_state([&](const types::State& s) {
      return validation_error(s, "orderUpdateId", update_id) && validation_error(s, "headerId", cancel_header);
    });
    ASSERT_TRUE(state) << c.name;
    const auto* refused_update = validation_error(*state, "orderUpdateId", update_id);
    EXPECT_TRUE(references(*refused_update, "orderId", "cur")) << c.name;
    EXPECT_NE(refused_update->error_description->find(c.named_in_error), std::string::npos)
        << c.name << ": " << *refused_update->error_description;
    const auto* refused_cancel = validation_error(*state, "headerId", cancel_header);
    EXPECT_NE(refused_cancel->error_description->find(c.named_in_error), std::string::npos)
        << c.name << ": " << *refused_cancel->error_description;
    EXPECT_EQ(state->order_update_id, 0u) << c.name;
    EXPECT_EQ(find_action(*state, "cancel-" + std::to_string(i)), nullptr) << c.name;
  }

  // The current order went on untouched: its drive is still the one under way.
  const auto drive = program.navigation(0);
  EXPECT_TRUE(drive.execution->okay());
  EXPECT_FALSE(drive.execution->is_finished());
  drive.execution->report_success();
  auto state = master->await_state([](const types::State& s) { return s.last_node_id == "n1"; });
  ASSERT_TRUE(state);
  EXPECT_EQ(state->order_id, "cur");
  EXPECT_EQ(node_ids(*state), (std::vector<std::string>{"n2"}));
  EXPECT_EQ(program.navigation_count(), 1u);

  // Another minor version of the same major is this vehicle's protocol.
  types::Order update = OrderBuilder("cur", 2, 2, 10, 1).build();
  update.header = good_header(serial, ++header_id);
  update.header.version = "2.1.0";
  master->send_raw("order", json(update).dump());
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 2; }));
  EXPECT_EQ(program.navigation(1).node.node_id(), "n2");
  program.navigation(1).execution->report_success();
  state = master->await_state([](const types::State& s) { return s.last_node_id == "n2"; });
  ASSERT_TRUE(state);
  EXPECT_EQ(state->order_update_id, 10u);
}

TEST_F(VehicleTest, FloodsOfRefusedAndFinishedMessagesLeaveTheStateSmall) {
  open(true);
  const std::size_t quiet_size = encoded_size(master->states().back());
  constexpr int flood = 2000;
  for (int i = 0; i < flood; ++i) {
    const std::string n = std::to_string(i);
    // Unreadable, each naming its own order; structurally invalid; instant actions that end at once.
    master->send_raw("order", R"({"headerId": )" + n + R"(, "orderId": "junk-)" + n + R"("})");
    types::Order invalid = OrderBuilder("bad-" + n, 2, 2).build();
    invalid.edges.clear();
    master->send(invalid);
    master->send(instant({instant_action("ask-" + n, "stateRequest"), instant_action("beep-" + n, "horn"),
                          instant_action("cancel-" + n, "cancelOrder")}));
  }
  // The same refused order again and again is one error.
  types::Order repeated = OrderBuilder("again", 2, 2).build();
  repeated.edges.clear();
  for (int i = 0; i < flood; ++i) master->send(repeated);

  const std::size_t before_marker = master->state_count();
  types::Order marker = OrderBuilder("marker", 2, 2).build();
  marker.edges.clear();
  master->send(marker);
  master->send(instant({instant_action("last-ask", "stateRequest")}));
  // Working through the flood takes a while in a sanitizer's build.
  const auto state = master->await_state(
      [](const types::State& s) {
        return validation_error(s, "orderId", "marker") && action_status(s, "last-ask") == ActionStatus::FINISHED;
      },
      before_marker, 120s);
  ASSERT_TRUE(state) << "the flood was not worked through: " << program.action_count() << " horns, "
                     << master->state_count() << " States";
  EXPECT_EQ(errors_naming(*state, "orderId", "again"), 1u);
  EXPECT_LE(state->errors.size(), 16u);
  EXPECT_LE(state->action_states.size(), 17u);
  EXPECT_EQ(program.action_count(), static_cast<std::size_t>(flood));  // every horn did sound

  // Answered stateRequests leave the State once reported; the next State is as small.
  const std::size_t after_marker = master->state_count();
  const auto next = master->await_state([](const types::State&) { return true; }, after_marker);
  ASSERT_TRUE(next);
  EXPECT_EQ(find_action(*next, "last-ask"), nullptr);
  EXPECT_EQ(std::count_if(next->action_states.begin(), next->action_states.end(),
                          [](const auto& a) { return a.action_type == "stateRequest"; }),
            0);
  EXPECT_LT(encoded_size(*state), quiet_size + 12'000) << "the State grew from " << quiet_size << " bytes";
  EXPECT_LT(encoded_size(*next), quiet_size + 12'000) << "the State grew from " << quiet_size << " bytes";
}

TEST_F(VehicleTest, UnreadableBytesAndHugeMessagesGiveABoundedPublishableError) {
  open(true);
  master->send_raw("instantActions", "{\"headerId\": 5, \"actions\": [\"\xff\xfe\"]}");
  auto state = master->await_state([](const types::State& s) { return find_error(s, "validationError"); });
  ASSERT_TRUE(state) << "no State could be published after a message that is not UTF-8";
  EXPECT_NE(find_error(*state, "validationError")->error_description->find("\xEF\xBF\xBD"), std::string::npos);

  // A megabyte of order id in a message that does not decode.
  const std::string huge(1'000'000, 'x');
  master->send_raw("order", R"({"headerId": 6, "orderId": ")" + huge + R"("})");
  state = master->await_state([](const types::State& s) {
    return std::any_of(s.errors.begin(), s.errors.end(),
                       [](const auto& e) { return references(e, "headerId", "6"); });
  });
  ASSERT_TRUE(state);
  EXPECT_LT(encoded_size(*state), 10'000u);
}

}  // namespace
}  // namespace kestrun::client::adapter::test
