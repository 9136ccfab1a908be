// The events a master fires, their order, their arguments and the thread they run on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using types::ConnectionState;
using Names = std::vector<std::string>;

types::Load load(const std::string& id) {
  types::Load l;
  l.load_id = id;
  return l;
}

// A first State has no predecessor to differ from, so its mode, pause, loads and base request fire
// no change events. Its errors do count as new.
TEST_F(MasterTest, FirstStateFiresOnlyStateAndErrorsAppeared) {
  auto vehicle = onboarded_vehicle();
  go_online(*vehicle);
  auto state = driving_state(make_order("o1", 0, {"a", "b"}));
  state.operating_mode = types::OperatingMode::SEMIAUTOMATIC;
  state.paused = true;
  state.new_base_request = true;
  state.loads = std::vector<types::Load>{load("l1")};
  state.errors = {error("e1"), error("e2")};
  // Drops the events of going online, so the exact list below starts with the first report.
  log.clear();
  report(*vehicle, state);
  ASSERT_TRUE(log.wait_for("errors_appeared", id(*vehicle)));
  report(*vehicle, state);  // nothing changed: only the state event
  ASSERT_TRUE(log.wait_for("state", id(*vehicle), 2));
  EXPECT_EQ(log.names(id(*vehicle)), (Names{"state", "errors_appeared", "state"}));
  EXPECT_EQ(log.events()[1].detail, "e1,e2");
}

// One State differs from the one before it in every respect at once, so a single report shows the
// order of the events. The vehicle must have timed out first, or state_resumed would be absent.
TEST_F(MasterTest, EventsOfOneStateFireInTheirOrder) {
  const auto running = make_order("x", 0, {"a", "b"});
  auto before = driving_state(running);
  before.driving = false;
  before.errors = {error("old")};
  auto vehicle = ready_vehicle_with(before);
  // The timeout is three times the interval in the factsheet: 3 x 0.05 s is 150 ms.
  send_factsheet(*vehicle, factsheet({}, 0.05f));  // silent for 150 ms: timed out
  ASSERT_TRUE(log.wait_for("state_timeout", id(*vehicle)));
  EXPECT_EQ(agv(*vehicle)->get_operational_state(), AGVState::UNAVAILABLE);
  // Order y is now known to the master, but no State ever shows it. That makes the later error
  // naming y a rejection rather than a problem with a running order.
  ASSERT_TRUE(master->publish_order(vehicle->manufacturer(), vehicle->serial_number(),
                                    make_order("y", 0, {"b", "c"})));
  // Back, it must not time out again before the events are read: 150 ms after a State is within
  // reach of a slow machine.
  send_factsheet(*vehicle, factsheet({}, 10.0f));

  // Ends x at its last node, which yields node_reached for b and order_complete for x.
  auto after = finished_state(running);
  after.operating_mode = types::OperatingMode::SEMIAUTOMATIC;
  after.driving = true;
  after.paused = true;
  after.loads = std::vector<types::Load>{load("l1")};
  // This list replaces the earlier one, so "old" is resolved while orderError is new. The
  // reference to y makes the same error fire order_rejected as well.
  after.errors = {error("orderError", types::ErrorLevel::WARNING, {{"orderId", "y"}})};
  after.new_base_request = true;
  log.clear();
  report(*vehicle, after);
  // order_complete comes last for a State, so once it is logged the other events of that State are
  // in the list too.
  ASSERT_TRUE(log.wait_for("order_complete", id(*vehicle)));
  EXPECT_EQ(log.names(id(*vehicle)),
            (Names{"state", "state_resumed", "mode_changed", "driving", "paused", "loads_changed",
                   "errors_appeared", "order_rejected", "errors_resolved", "new_base_requested",
                   "node_reached", "order_complete"}));
  // The indexes follow the list above: 2 is mode_changed, 5 is loads_changed with the number of
  // loads, 7 is order_rejected with the order id before the colon.
  const auto events = log.events();
  EXPECT_EQ(events[2].detail, "AUTOMATIC->SEMIAUTOMATIC");
  EXPECT_EQ(events[3].detail, "true");
  EXPECT_EQ(events[5].detail, "1");
  EXPECT_EQ(events[6].detail, "orderError");
  EXPECT_EQ(events[7].detail, "y:orderError");
  EXPECT_EQ(events[8].detail, "old");
  EXPECT_EQ(events[10].detail, "b");
  EXPECT_EQ(events[11].detail, "x");
}

// The vehicle refuses its first order, after which "next" must reach it without any further call
// by the test.
TEST_F(MasterTest, RejectedOrderNoLongerKeepsTheVehicleBusy) {
  auto vehicle = ready_vehicle();
  ASSERT_EQ(assign(*vehicle, make_order("refused", 0, {"a", "b"})).decision,
            OrderAssignmentDecision::ASSIGNED);
  ASSERT_EQ(assign(*vehicle, make_order("next", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 1u);  // "refused" is not yet seen
  auto refusing = ready_state();
  // The error identifies the order by both header and order id. Order headers count from 0 for a
  // vehicle, so the first order sent has header 0.
  refusing.errors = {
      error("orderError", types::ErrorLevel::WARNING, {{"headerId", "0"}, {"orderId", "refused"}})};
  report(*vehicle, refusing);
  ASSERT_TRUE(log.wait_for("order_rejected", id(*vehicle)));
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 2; }));
  EXPECT_EQ(vehicle->orders()[1].order_id, "next");
  // An error naming an order the vehicle showed already is no rejection.
  auto running = driving_state(vehicle->orders()[1]);
  report(*vehicle, running);
  running.errors = {error("orderUpdateError", types::ErrorLevel::WARNING, {{"orderId", "next"}})};
  report(*vehicle, running);
  // Repeats the State before it, so it adds a state event but no new error.
  report(*vehicle, running);
  // Five are the ready State, the refusal and three running ones. A State fires its state event
  // first, so the fifth proves that the fourth is fully handled.
  ASSERT_TRUE(log.wait_for("state", id(*vehicle), 5));  // the events of the State before it all fired
  // One for orderError and one for orderUpdateError; the repeated error does not count again.
  EXPECT_EQ(log.count("errors_appeared", id(*vehicle)), 2u);
  EXPECT_EQ(log.count("order_rejected", id(*vehicle)), 1u);
}

TEST_F(MasterTest, DrivenOrderReachesNodesAndCompletesOnce) {
  auto vehicle = ready_vehicle();
  const auto order = make_order("drive", 0, {"a", "b", "c"});
  ASSERT_EQ(assign(*vehicle, order).decision, OrderAssignmentDecision::ASSIGNED);
  // The order arrives asynchronously, and orders()[0] below needs it to be there.
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  // The record follows the vehicle as States arrive: the same object reports an active order here
  // and a complete one at the end.
  const auto record = agv(*vehicle);
  EXPECT_TRUE(record->has_active_order());
  EXPECT_EQ(record->active_order_id(), "drive");
  EXPECT_EQ(record->active_order_update_id(), 0u);
  EXPECT_FALSE(record->is_order_complete());

  // The vehicle accepts, then passes b and c.
  auto state = driving_state(vehicle->orders()[0]);
  report(*vehicle, state);
  state.last_node_id = "b";
  // Nodes have even sequence ids and edges the odd ones between them, so a is 0, b is 2 and c is
  // 4.
  state.last_node_sequence_id = 2;
  // The lists hold what is still ahead, so passing a node removes the front entry of both. At c
  // they are empty, which leaves nothing of the order to drive.
  state.node_states.erase(state.node_states.begin());
  state.edge_states.erase(state.edge_states.begin());
  report(*vehicle, state);
  state.last_node_id = "c";
  state.last_node_sequence_id = 4;
  state.node_states.clear();
  state.edge_states.clear();
  state.driving = false;
  report(*vehicle, state);
  // The same final State again must fire neither node_reached nor order_complete a second time.
  report(*vehicle, state);
  ASSERT_TRUE(log.wait_for("order_complete", id(*vehicle)));
  // The ready State plus the four above. Waiting for the last one gives a wrongly repeated
  // completion of the fourth State the chance to show.
  ASSERT_TRUE(log.wait_for("state", id(*vehicle), 5));

  std::vector<std::string> reached;
  for (const auto& e : log.events()) {
    if (e.name == "node_reached") reached.push_back(e.detail);
  }
  EXPECT_EQ(reached, (Names{"a", "b", "c"}));  // a: the ready state had no last node
  EXPECT_EQ(log.count("order_complete", id(*vehicle)), 1u);
  EXPECT_TRUE(record->is_order_complete());
  EXPECT_FALSE(record->has_active_order());
}

// Each message fires connection, and a second event follows only when the state differs from the
// last. The repeated ONLINE therefore adds one entry, and five messages give nine events.
TEST_F(MasterTest, ConnectionEventsFireWhenTheStateChanges) {
  auto vehicle = onboarded_vehicle();
  for (auto state : {ConnectionState::ONLINE, ConnectionState::ONLINE, ConnectionState::CONNECTIONBROKEN,
                     ConnectionState::OFFLINE, ConnectionState::ONLINE}) {
    vehicle->connection(state);
  }
  // The second connect is the last event expected, so the list is complete once it is there.
  ASSERT_TRUE(log.wait_for("connect", id(*vehicle), 2));
  EXPECT_EQ(log.names(id(*vehicle)),
            (Names{"connection", "connect", "connection", "connection", "connection_broken", "connection",
                   "offline", "connection", "connect"}));
  EXPECT_TRUE(agv(*vehicle)->is_connected());
  EXPECT_EQ(agv(*vehicle)->get_connection_status(), ConnectionState::ONLINE);
}

// However long a silence lasts, it fires one timeout; a new State ends it and allows the next.
TEST_F(MasterTest, StateTimeoutFiresOnceAndResumes) {
  auto vehicle = ready_vehicle();
  send_factsheet(*vehicle, factsheet({}, 0.2f));  // silent for 600 ms: timed out
  ASSERT_TRUE(log.wait_for("state_timeout", id(*vehicle)));
  const auto record = agv(*vehicle);
  EXPECT_EQ(record->get_operational_state(), AGVState::UNAVAILABLE);
  report(*vehicle, ready_state());
  ASSERT_TRUE(log.wait_for("state_resumed", id(*vehicle)));
  // Once during the silence; the next may come 600 ms after the State, before the count is read.
  const auto names = log.names(id(*vehicle));
  const auto resumed = std::find(names.begin(), names.end(), "state_resumed");
  EXPECT_EQ(std::count(names.begin(), resumed, "state_timeout"), 1);
  // The log was not cleared, so this 2 includes the timeout of the first silence.
  ASSERT_TRUE(log.wait_for("state_timeout", id(*vehicle), 2));  // silent again
  // No State came during the second silence, so nothing resumed again.
  EXPECT_EQ(log.count("state_resumed", id(*vehicle)), 1u);
}

// That an event stays away cannot be waited for, so a second vehicle serves as the clock. Both
// have a timeout of 3 x 0.02 s, or 60 ms, and the online one starts later: when it has timed out,
// the offline one would have done so already.
TEST_F(MasterTest, OfflineVehiclesDoNotTimeOut) {
  auto offline = ready_vehicle();
  offline->connection(ConnectionState::OFFLINE);
  ASSERT_TRUE(log.wait_for("offline", id(*offline)));
  send_factsheet(*offline, factsheet({}, 0.02f));
  report(*offline, ready_state());
  // A vehicle that stays online with the same interval and reported later times out later.
  auto online = ready_vehicle();
  send_factsheet(*online, factsheet({}, 0.02f));
  ASSERT_TRUE(log.wait_for("state_timeout", id(*online)));
  EXPECT_EQ(log.count("state_timeout", id(*offline)), 0u);
  // Back online, the silent vehicle times out.
  offline->connection(ConnectionState::ONLINE);
  ASSERT_TRUE(log.wait_for("state_timeout", id(*offline)));
}

TEST_F(MasterTest, VehicleBackOnlineAfterALongSilenceGetsAFullStateTimeout) {
  using Clock = std::chrono::steady_clock;
  auto vehicle = ready_vehicle();
  std::mutex mutex;
  std::optional<Clock::time_point> timed_out_at;
  master->on_state_timeout([&, agv_id = id(*vehicle)](const std::string& timed_out) {
    std::lock_guard lock(mutex);
    // Keeps the first timeout only, so a later one cannot move the measured time.
    if (timed_out == agv_id && !timed_out_at) timed_out_at = Clock::now();
  });
  vehicle->connection(ConnectionState::OFFLINE);
  ASSERT_TRUE(log.wait_for("offline", id(*vehicle)));
  const auto timeout = std::chrono::milliseconds(1200);
  send_factsheet(*vehicle, factsheet({}, 0.4f));  // silent for 1.2 s: timed out
  // Longer silent than the timeout: the silence itself is what matters here, so time must pass.
  std::this_thread::sleep_for(timeout + std::chrono::milliseconds(100));

  // Taken before the message is sent, so delays in delivery can only lengthen the measured span,
  // never shorten it below the timeout.
  const auto back = Clock::now();
  vehicle->connection(ConnectionState::ONLINE);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return timed_out_at.has_value();
  }));
  // Counted from its return, the timeout cannot come earlier, however slow the machine.
  std::lock_guard lock(mutex);
  // The vehicle had been silent for at least 1300 ms when it returned. A timeout counted from its
  // last State would have fired at once and failed here.
  EXPECT_GE(*timed_out_at - back, timeout)
      << std::chrono::duration_cast<std::chrono::milliseconds>(*timed_out_at - back).count() << " ms";
  master->disconnect();  // the handler uses this test's locals
}

TEST_F(MasterTest, FactsheetAndVisualizationAreKept) {
  auto vehicle = ready_vehicle();
  send_factsheet(*vehicle, factsheet({"pick"}));
  const auto sheet = agv(*vehicle)->get_last_factsheet();
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->protocol_features.agv_actions.at(0).action_type, "pick");
  // No visualization was published, so the optional is still empty.
  EXPECT_FALSE(agv(*vehicle)->get_last_visualization().has_value());
}

// The set keeps each thread id once, so two vehicles and two kinds of message must leave exactly
// one. The mutex is needed because several threads would be calling in the very case this test is
// to detect.
TEST_F(MasterTest, HandlersRunOnOneEventThread) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const auto note = [&] {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  master->on_state([&](const std::string&, const types::State&) { note(); });
  master->on_connection([&](const std::string&, const types::Connection&) { note(); });
  auto first = ready_vehicle();
  auto second = ready_vehicle();
  report(*first, ready_state());
  master->disconnect();  // the handlers use this test's locals
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(MasterTest, HandlerFailureIsReportedAndDropsOnlyThatEvent) {
  std::atomic<int> calls{0};
  master->on_state([&](const std::string&, const types::State& state) {
    ++calls;
    // State headers of a vehicle count from 0, so the first State throws and the second, with
    // header 1, does not.
    if (state.header.header_id == 0) throw std::runtime_error("handler broke\nsecond line");
  });
  ::testing::internal::CaptureStderr();
  auto vehicle = ready_vehicle();  // its first State makes the handler throw
  report(*vehicle, ready_state());
  // The call is counted before the throw, so 2 means both States reached the handler. With one
  // event thread, the first failure is written to stderr by then.
  ASSERT_TRUE(eventually([&] { return calls == 2; }));
  const std::string output = ::testing::internal::GetCapturedStderr();
  // Only the first line of the exception text is reported, so a failure takes one line.
  EXPECT_EQ(output, "kestrun master: the state handler failed: handler broke\n");
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a"})).decision, OrderAssignmentDecision::ASSIGNED);
  master->disconnect();  // the handler uses this test's locals
}

// The first payload is not JSON at all; the second is, but has only a header id. Each must cost
// one line on stderr and fire no event.
TEST_F(MasterTest, BadMessagesAreReportedAndDropped) {
  auto vehicle = onboarded_vehicle();
  go_online(*vehicle);
  ::testing::internal::CaptureStderr();
  vehicle->publish_raw("state", "{not json");
  vehicle->publish_raw("state", "{\"headerId\": 1}");
  // A valid State after the bad ones shows that the master still listens.
  report(*vehicle, ready_state());
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
  EXPECT_NE(output.find("kestrun master: dropped a state message of " + id(*vehicle) + ": "),
            std::string::npos);
  ASSERT_TRUE(log.wait_for("state", id(*vehicle)));
  EXPECT_EQ(log.count("state", id(*vehicle)), 1u);
}

TEST_F(MasterTest, HeadersAreCountedPerTopicAndNameTheVehicle) {
  auto vehicle = ready_vehicle(10, true);
  ASSERT_TRUE(
      master->publish_order(vehicle->manufacturer(), vehicle->serial_number(), make_order("o1", 0, {"a"})));
  ASSERT_TRUE(
      master->publish_order(vehicle->manufacturer(), vehicle->serial_number(), make_order("o2", 0, {"a"})));
  auto actions = instant_actions({instant_action("pick", "p1")});
  // The master replaces this number with its own count, so the vehicle sees 0.
  actions.header.header_id = 77;
  ASSERT_TRUE(master->publish_instant_actions(vehicle->manufacturer(), vehicle->serial_number(), actions));
  // The first actions were published and these are assigned, yet both draw on one counter: 0, then
  // 1. Orders have their own, which also starts at 0.
  ASSERT_EQ(assign(*vehicle, instant_actions({instant_action("pick", "p2")})).decision,
            InstantActionDecision::ASSIGNED);
  ASSERT_TRUE(
      eventually([&] { return vehicle->order_count() == 2 && vehicle->instant_actions_count() == 2; }));
  const auto orders = vehicle->orders();
  EXPECT_EQ(orders[0].header.header_id, 0u);
  EXPECT_EQ(orders[1].header.header_id, 1u);
  const auto sent_actions = vehicle->instant_actions();
  EXPECT_EQ(sent_actions[0].header.header_id, 0u);
  EXPECT_EQ(sent_actions[1].header.header_id, 1u);
  EXPECT_EQ(orders[1].header.version, "2.0.0");
  EXPECT_EQ(orders[1].header.manufacturer, "acme");
  EXPECT_EQ(orders[1].header.serial_number, vehicle->serial_number());
  EXPECT_LT(std::chrono::system_clock::now() - orders[1].header.timestamp, std::chrono::seconds(10));
  // A vehicle the master does not know gets no order, and the call returns false.
  EXPECT_FALSE(master->publish_order("acme", unique_name("nobody"), make_order("o3", 0, {"a"})));
}

}  // namespace
}  // namespace kestrun::master::test
