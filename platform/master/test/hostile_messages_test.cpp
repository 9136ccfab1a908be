// Messages a vehicle's topics may carry that the master must not take: headers naming another
// sender or protocol version, replayed States, and numbers too large for the master's arithmetic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using types::ConnectionState;

std::size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class HostileMessageTest : public MasterTest {
 protected:
  // Waits until the master has handled everything `vehicle` published so far: a visualization of
  // its own comes after them and changes no State.
  void handled(FakeVehicle& vehicle) {
    types::Visualization visualization;
    visualization.header = vehicle.header(0);
    const std::size_t before = log.count("visualization", id(vehicle));
    vehicle.publish_raw("visualization", to_text(visualization));
    ASSERT_TRUE(log.wait_for("visualization", id(vehicle), before + 1));
  }

  // Publishes `message` on `topic` of `vehicle` and returns what the master reported meanwhile.
  std::string reports_for(FakeVehicle& vehicle, const std::string& topic, const std::string& message) {
    ::testing::internal::CaptureStderr();
    vehicle.publish_raw(topic, message);
    handled(vehicle);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(HostileMessageTest, MessagesFromAnotherSenderOrVersionAreDroppedAndReported) {
  auto other = ready_vehicle();
  auto vehicle = ready_vehicle();
  const auto record = agv(*vehicle);
  // The ready State's event may still be on its way: let it arrive before the log is cleared.
  ASSERT_TRUE(log.wait_for("state", id(*vehicle)));
  // Each forges one message on `vehicle`'s topics; the master must drop it with one report line.
  struct Case {
    const char* name;
    const char* topic;
    std::function<std::string(types::Header)> message;
  };
  const auto naming_other = [&](types::Header header) {
    header.manufacturer = other->manufacturer();
    header.serial_number = other->serial_number();
    return header;
  };
  const auto versioned = [](const char* version) {
    return [version](types::Header header) {
      header.version = version;
      return header;
    };
  };
  const auto manual_state = [](types::Header header) {
    auto state = ready_state();
    state.operating_mode = types::OperatingMode::MANUAL;
    state.header = header;
    state.header.header_id = 1000;
    return to_text(state);
  };
  const auto offline = [](types::Header header) {
    types::Connection connection;
    connection.header = header;
    connection.connection_state = ConnectionState::OFFLINE;
    return to_text(connection);
  };
  const Case cases[] = {
      {"state naming another vehicle", "state", [&](auto h) { return manual_state(naming_other(h)); }},
      {"state of another manufacturer", "state",
       [&](auto h) {
         h.manufacturer = "other";
         return manual_state(h);
       }},
      {"state of version 1.1.0", "state", [&](auto h) { return manual_state(versioned("1.1.0")(h)); }},
      {"state of version 3.0.0", "state", [&](auto h) { return manual_state(versioned("3.0.0")(h)); }},
      {"state without a version", "state", [&](auto h) { return manual_state(versioned("")(h)); }},
      {"connection naming another vehicle", "connection", [&](auto h) { return offline(naming_other(h)); }},
      {"connection of version 1.1.0", "connection", [&](auto h) { return offline(versioned("1.1.0")(h)); }},
      {"factsheet naming another vehicle", "factsheet",
       [&](auto h) {
         auto sheet = factsheet({}, 0.01f);  // would time the vehicle out at once
         sheet.header = naming_other(h);
         return to_text(sheet);
       }},
      {"visualization naming another vehicle", "visualization",
       [&](auto h) {
         types::Visualization visualization;
         visualization.header = naming_other(h);
         return to_text(visualization);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const std::string output = reports_for(*vehicle, c.topic, c.message(vehicle->header(7)));
    EXPECT_EQ(lines(output), 1u) << output;
    EXPECT_EQ(
        output.rfind(
            "kestrun master: dropped a " + std::string(c.topic) + " message of " + id(*vehicle) + ": ", 0),
        0u)
        << output;
    EXPECT_EQ(log.names(id(*vehicle)), std::vector<std::string>{"visualization"});
    EXPECT_EQ(record->get_operational_state(), AGVState::AVAILABLE);
    EXPECT_EQ(record->get_connection_status(), ConnectionState::ONLINE);
    EXPECT_FALSE(record->get_last_factsheet().has_value());
  }
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  EXPECT_TRUE(log.names(id(*other)).empty());  // nothing was taken for the vehicle the headers named
}

TEST_F(HostileMessageTest, DroppedMessageIsReportedOnOneLineNamingWhy) {
  auto vehicle = ready_vehicle();
  auto state = ready_state();
  state.header = vehicle->header(50);
  state.header.serial_number = "intruder";
  EXPECT_EQ(reports_for(*vehicle, "state", to_text(state)), "kestrun master: dropped a state message of " +
                                                                id(*vehicle) + ": its header names 'acme'/" +
                                                                "'intruder', not this vehicle\n");
  state.header = vehicle->header(51);
  state.header.version = std::string(100, '1');
  EXPECT_EQ(reports_for(*vehicle, "state", to_text(state)),
            "kestrun master: dropped a state message of " + id(*vehicle) + ": its header's version '" +
                std::string(64, '1') + "...' is not of major version 2\n");
}

// A text over the size limit or nested past the depth limit costs no more than reading it: one
// report line naming the limit, and the vehicle's next State is handled at once.
TEST_F(HostileMessageTest, OversizedOrDeeplyNestedMessagesAreRefusedOnOneLine) {
  auto vehicle = ready_vehicle();
  ASSERT_TRUE(log.wait_for("state", id(*vehicle)));
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep = "the message nests lists and objects more than 256 deep";
  struct Case {
    const char* name;
    const char* topic;
    std::string text, why;
  };
  const Case cases[] = {
      {"10 MB State of nesting", "state", nested(5'000'000),
       "the message has 10000000 bytes, more than the limit of 4194304"},
      {"State nested 300 deep", "state", R"({"headerId": 90, "information": )" + nested(300) + "}", too_deep},
      {"visualization nested 1000 deep", "visualization", nested(1000), too_deep},
      {"connection nested 257 deep", "connection", nested(257), too_deep},
  };
  std::uint32_t header_id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reports_for(*vehicle, c.topic, c.text),
              "kestrun master: dropped a " + std::string(c.topic) + " message of " + id(*vehicle) + ": " + c.why +
                  "\n");
    auto state = ready_state();
    state.header = vehicle->header(header_id++);
    const std::size_t before = log.count("state", id(*vehicle));
    vehicle->publish_raw("state", to_text(state));
    ASSERT_TRUE(log.wait_for("state", id(*vehicle), before + 1));
  }
}

TEST_F(HostileMessageTest, ReplayedOrOlderStatesAreDropped) {
  auto vehicle = ready_vehicle();  // its State 0 applied
  const auto order = make_order("o1", 0, {"a", "b"});
  ASSERT_EQ(assign(*vehicle, order).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  auto driving = driving_state(vehicle->orders()[0]);
  auto finished = finished_state(vehicle->orders()[0]);
  driving.header = vehicle->header(1);
  finished.header = vehicle->header(2);
  for (const auto* state : {&driving, &finished}) vehicle->publish_raw("state", to_text(*state));
  ASSERT_TRUE(log.wait_for("order_complete", id(*vehicle)));
  const std::size_t reached = log.count("node_reached", id(*vehicle));

  // Replayed, and older ones: each dropped with a report, firing nothing.
  auto older = finished;
  older.header.header_id = 0;
  for (const auto* state : {&driving, &finished, &older}) {
    const std::string output = reports_for(*vehicle, "state", to_text(*state));
    EXPECT_EQ(lines(output), 1u) << output;
    EXPECT_NE(output.find("its header id " + std::to_string(state->header.header_id) +
                          " is not newer than 2, that of the State applied last"),
              std::string::npos)
        << output;
  }
  EXPECT_EQ(log.count("state", id(*vehicle)), 3u);
  EXPECT_EQ(log.count("order_complete", id(*vehicle)), 1u);
  EXPECT_EQ(log.count("node_reached", id(*vehicle)), reached);

  // Whether a State with `header_id` was applied, and what was reported meanwhile.
  const auto send = [&](std::uint32_t header_id) {
    auto state = finished;
    state.header.header_id = header_id;
    const std::size_t before = log.count("state", id(*vehicle));
    const std::string output = reports_for(*vehicle, "state", to_text(state));
    return std::pair{log.count("state", id(*vehicle)) == before + 1, output};
  };
  const auto applied = [&](std::uint32_t header_id) {
    const auto [taken, output] = send(header_id);
    EXPECT_EQ(lines(output), taken ? 0u : 1u) << output;
    return taken;
  };
  // One State far ahead is dropped, not followed: the real ones after it are still applied.
  EXPECT_FALSE(applied(2u + (1u << 30)));
  EXPECT_TRUE(applied(3u));
  // Three in a row that rise among themselves become the count wherever they are, with a line
  // that says so.
  EXPECT_FALSE(applied(0xFFFFFFF0u));
  EXPECT_FALSE(applied(0xFFFFFFFDu));
  const auto [followed, output] = send(0xFFFFFFFEu);
  EXPECT_TRUE(followed);
  EXPECT_EQ(output, "kestrun master: took a state message of " + id(*vehicle) +
                        ": counting its states anew from header id 4294967294, the last of 3 in a row that "
                        "rose among themselves but not from 3, that of the State applied last\n");
  // Header ids count on past 2^32 - 1 to 0; a step of half the range or more is backwards.
  EXPECT_TRUE(applied(0xFFFFFFFFu));
  EXPECT_TRUE(applied(0u));
  EXPECT_TRUE(applied(1u));
  EXPECT_FALSE(applied(0x80000001u));
  EXPECT_FALSE(applied(0xFFFFFFFFu));

  // A restarted vehicle counts from 0 again, once it has said ONLINE anew.
  EXPECT_FALSE(applied(0u));
  vehicle->connection(ConnectionState::ONLINE);
  ASSERT_TRUE(log.wait_for("connection", id(*vehicle), 2));
  EXPECT_TRUE(applied(0u));
  EXPECT_EQ(log.count("order_complete", id(*vehicle)), 1u);
}

// No State locks a vehicle out: one forged far ahead is dropped, and a vehicle whose software
// restarted behind a gateway that kept its MQTT session (no new Connection, ids from 0 again) is
// followed after a few States. Either way the order it drives is reported complete.
TEST_F(HostileMessageTest, NoStateLocksTheVehicleOut) {
  struct Case {
    const char* name;
    std::uint32_t forged;  // a State ahead of the vehicle's count, if not 0
    std::vector<std::uint32_t> driving_ids, finished_ids;
  };
  for (const Case& c : {Case{"forged far ahead", 1u << 30, {1}, {2}},
                        Case{"restarted behind a gateway", 0, {5, 0}, {1, 2}}}) {
    SCOPED_TRACE(c.name);
    auto vehicle = ready_vehicle();  // its State 0 applied
    ASSERT_EQ(assign(*vehicle, make_order("o1", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
    ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
    const auto publish = [&](types::State state, std::uint32_t header_id) {
      state.header = vehicle->header(header_id);
      vehicle->publish_raw("state", to_text(state));
    };
    if (c.forged != 0) publish(ready_state(), c.forged);
    for (const auto header_id : c.driving_ids) publish(driving_state(vehicle->orders()[0]), header_id);
    for (const auto header_id : c.finished_ids) publish(finished_state(vehicle->orders()[0]), header_id);
    EXPECT_TRUE(log.wait_for("order_complete", id(*vehicle)));
    EXPECT_EQ(log.count("order_rejected", id(*vehicle)), 0u);
  }
}

// Factsheet intervals up to the largest float (and beyond, which reads as infinity) must not
// overflow the state timeout: the vehicle stays ready.
TEST_F(MasterTest, HugeStateIntervalsKeepTheVehicleReady) {
  for (const char* interval : {"1e10", "3.4e38", "1e300"}) {
    SCOPED_TRACE(interval);
    auto vehicle = ready_vehicle();
    auto sheet = nlohmann::json::parse(to_text(factsheet({}, 1.0f)));
    sheet["headerId"] = 0;
    sheet["manufacturer"] = vehicle->manufacturer();
    sheet["serialNumber"] = vehicle->serial_number();
    sheet["version"] = "2.0.0";
    sheet["timestamp"] = "2026-01-01T00:00:00.000Z";
    sheet["protocolLimits"]["timing"]["defaultStateInterval"] = nlohmann::json::parse(interval);
    vehicle->publish_raw("factsheet", sheet.dump());
    ASSERT_TRUE(log.wait_for("factsheet", id(*vehicle)));
    report(*vehicle, ready_state());
    EXPECT_EQ(log.count("state_timeout", id(*vehicle)), 0u);
    EXPECT_EQ(agv(*vehicle)->get_operational_state(), AGVState::AVAILABLE);
    EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  }
}

}  // namespace
}  // namespace kestrun::master::test
