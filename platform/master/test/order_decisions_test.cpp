// Each row of the order decision table, reached on purpose against vehicles played by bare
// clients on the private broker.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using Decision = OrderAssignmentDecision;
using types::ConnectionState;

// A result other than ASSIGNED carries one WARNING error named after its decision.
void expect_refused(const OrderAssignmentResult& result, Decision decision) {
  EXPECT_EQ(to_string(result.decision), to_string(decision));
  // Must be an ASSERT, since the lines below read the first error.
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].error_type, to_string(decision));
  EXPECT_EQ(result.errors[0].error_level, types::ErrorLevel::WARNING);
}

// Rows decided by what the vehicle last reported.
struct ReportedCase {
  const char* name;
  // Empty means that the vehicle never sends a connection message, which is not the same as
  // reporting OFFLINE.
  std::optional<ConnectionState> connection;
  // Empty means that no State is sent at all.
  std::optional<types::State> state;
  Decision expected;
};

// Found by GoogleTest through argument-dependent lookup; a failing row is then shown by its name
// and not as a dump of bytes.
void PrintTo(const ReportedCase& c, std::ostream* out) { *out << c.name; }

types::State with_mode(types::OperatingMode mode) {
  auto state = ready_state();
  state.operating_mode = mode;
  return state;
}

types::State with_fatal_error() {
  auto state = ready_state();
  state.errors.push_back(error("hardwareFault", types::ErrorLevel::FATAL));
  return state;
}

types::State with_e_stop(types::EStop e_stop) {
  auto state = ready_state();
  state.safety_state.e_stop = e_stop;
  return state;
}

types::State without_position() {
  auto state = ready_state();
  state.agv_position.reset();
  return state;
}

types::State with_position_not_initialized() {
  auto state = ready_state();
  // The position itself stays present and only its flag changes, so this case is separate from a
  // missing position. ready_state() has to fill the position, because an empty optional must not
  // be dereferenced.
  state.agv_position->position_initialized = false;
  return state;
}

types::State with_warning_only() {
  auto state = ready_state();
  // No level is passed here, so the row relies on the default of error() being one that does not
  // stop an order.
  state.errors.push_back(error("lowBattery"));
  return state;
}

class OrderDecidedByReport : public MasterTest, public ::testing::WithParamInterface<ReportedCase> {};

TEST_P(OrderDecidedByReport, Decides) {
  const ReportedCase& c = GetParam();
  auto vehicle = onboarded_vehicle();
  if (c.connection) {
    // Sent directly and not through go_online(), which waits for the vehicle to become connected
    // and would fail for OFFLINE and CONNECTIONBROKEN. The wait uses the "connection" event, which
    // comes for those values too.
    vehicle->connection(*c.connection);
    ASSERT_TRUE(log.wait_for("connection", id(*vehicle)));
  }
  // The master keeps a State even from a vehicle that is not online, so the wait inside report()
  // also ends for the offline rows.
  if (c.state) report(*vehicle, *c.state);

  const auto result = assign(*vehicle, make_order("o1", 0, {"a", "b"}));
  if (c.expected == Decision::ASSIGNED) {
    EXPECT_EQ(result.decision, Decision::ASSIGNED);
    EXPECT_TRUE(result.errors.empty());
    // The order is accepted before it has crossed the broker, so its arrival needs polling.
    EXPECT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  } else {
    expect_refused(result, c.expected);
    // A refused order must not be left waiting, or it could go out later although the caller was
    // told no.
    EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 0u);
  }
}

// Each refused row departs from the good case in one respect. Offline and ConnectionBroken report
// a ready State, for example, so only the connection can be the reason. The last three rows mark
// the other side of the limits: semiautomatic mode and a mere warning do not stop an order.
INSTANTIATE_TEST_SUITE_P(
    Rows, OrderDecidedByReport,
    ::testing::Values(
        ReportedCase{"NoConnectionYet", std::nullopt, std::nullopt, Decision::AGV_OFFLINE},
        ReportedCase{"Offline", ConnectionState::OFFLINE, ready_state(), Decision::AGV_OFFLINE},
        ReportedCase{"ConnectionBroken", ConnectionState::CONNECTIONBROKEN, ready_state(),
                     Decision::AGV_OFFLINE},
        ReportedCase{"NoState", ConnectionState::ONLINE, std::nullopt, Decision::AGV_NO_STATE_YET},
        ReportedCase{"FatalError", ConnectionState::ONLINE, with_fatal_error(), Decision::AGV_NOT_READY},
        ReportedCase{"EStopManual", ConnectionState::ONLINE, with_e_stop(types::EStop::MANUAL),
                     Decision::AGV_NOT_READY},
        ReportedCase{"EStopAutoAck", ConnectionState::ONLINE, with_e_stop(types::EStop::AUTOACK),
                     Decision::AGV_NOT_READY},
        ReportedCase{"Manual", ConnectionState::ONLINE, with_mode(types::OperatingMode::MANUAL),
                     Decision::AGV_MODE_NOT_AUTO},
        ReportedCase{"Service", ConnectionState::ONLINE, with_mode(types::OperatingMode::SERVICE),
                     Decision::AGV_MODE_NOT_AUTO},
        ReportedCase{"Teachin", ConnectionState::ONLINE, with_mode(types::OperatingMode::TEACHIN),
                     Decision::AGV_MODE_NOT_AUTO},
        ReportedCase{"NoPosition", ConnectionState::ONLINE, without_position(),
                     Decision::AGV_POSITION_NOT_INITIALIZED},
        ReportedCase{"PositionNotInitialized", ConnectionState::ONLINE, with_position_not_initialized(),
                     Decision::AGV_POSITION_NOT_INITIALIZED},
        ReportedCase{"Automatic", ConnectionState::ONLINE, ready_state(), Decision::ASSIGNED},
        ReportedCase{"Semiautomatic", ConnectionState::ONLINE, with_mode(types::OperatingMode::SEMIAUTOMATIC),
                     Decision::ASSIGNED},
        ReportedCase{"WarningOnly", ConnectionState::ONLINE, with_warning_only(), Decision::ASSIGNED}),
    [](const auto& info) { return std::string(info.param.name); });

// The first matching row wins: an offline vehicle in manual mode with a FATAL error is offline.
TEST_F(MasterTest, FirstMatchingRowWins) {
  auto vehicle = ready_vehicle_with(with_fatal_error());
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a"})).decision, Decision::AGV_NOT_READY);
  // Now three reasons hold at once: a FATAL error, manual mode and no position. The error is still
  // the one reported, so it is checked before the other two.
  auto manual_fatal = with_fatal_error();
  manual_fatal.operating_mode = types::OperatingMode::MANUAL;
  manual_fatal.agv_position.reset();
  report(*vehicle, manual_fatal);
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a"})).decision, Decision::AGV_NOT_READY);
  vehicle->connection(ConnectionState::OFFLINE);
  // Waits for the master to take in the change; asked at once, it could still answer
  // AGV_NOT_READY.
  ASSERT_TRUE(log.wait_for("offline", id(*vehicle)));
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a"})).decision, Decision::AGV_OFFLINE);
}

TEST_F(MasterTest, UnknownVehicleIsNotOnboarded) {
  const auto result = master->assign_order("acme", unique_name("nobody"), make_order("o1", 0, {"a"}));
  expect_refused(result, Decision::AGV_NOT_ONBOARDED);
  auto vehicle = ready_vehicle();
  // The vehicle object lives on and still supplies its names, but the master no longer knows them.
  master->offboard_agv(vehicle->manufacturer(), vehicle->serial_number());
  expect_refused(assign(*vehicle, make_order("o1", 0, {"a"})), Decision::AGV_NOT_ONBOARDED);
}

TEST_F(MasterTest, TimedOutVehicleIsNotReady) {
  auto vehicle = ready_vehicle();
  // The short value makes the master give up waiting for the next State quickly. None is sent
  // after the one from ready_vehicle(), so the timeout follows without further action.
  send_factsheet(*vehicle, factsheet({}, 0.2f));
  ASSERT_TRUE(log.wait_for("state_timeout", id(*vehicle)));
  expect_refused(assign(*vehicle, make_order("o1", 0, {"a"})), Decision::AGV_NOT_READY);
  // Back, it must not time out again before the order is assigned: 600 ms after a State is within
  // reach of a slow machine.
  send_factsheet(*vehicle, factsheet({}, 10.0f));
  // Sent after the longer factsheet has taken hold, so that this State is timed by the new value
  // and not the short one.
  report(*vehicle, ready_state());
  // report() returns as soon as the record holds the State, which need not mean that the vehicle
  // already counts as resumed; this event does.
  ASSERT_TRUE(log.wait_for("state_resumed", id(*vehicle)));
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a"})).decision, Decision::ASSIGNED);
}

TEST_F(MasterTest, SameOrderVersionTwiceIsIgnored) {
  auto vehicle = ready_vehicle();
  const auto order = make_order("o1", 0, {"a", "b"});
  ASSERT_EQ(assign(*vehicle, order).decision, Decision::ASSIGNED);
  // The same order id and update id are refused although no State has confirmed the first copy
  // yet.
  expect_refused(assign(*vehicle, order), Decision::DUPLICATE_IGNORED);  // sent
  const auto queued = make_order("o2", 0, {"b", "c"});
  ASSERT_EQ(assign(*vehicle, queued).decision, Decision::ASSIGNED);  // queued: o1 is not yet seen
  // An order still in the queue is matched just like one already sent.
  expect_refused(assign(*vehicle, queued), Decision::DUPLICATE_IGNORED);
  // What the vehicle runs counts as sent too.
  auto other = ready_vehicle_with(driving_state(make_order("theirs", 3, {"x", "y"})));
  expect_refused(assign(*other, make_order("theirs", 3, {"x", "y"})), Decision::DUPLICATE_IGNORED);
  // o1 is on its way; the ignored copy would follow it on the same topic.
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() >= 1; }));
  // Checked only after the first copy has arrived, because a count of 0 or 1 before that would say
  // nothing about the duplicate.
  EXPECT_EQ(vehicle->order_count(), 1u);
  EXPECT_EQ(other->order_count(), 0u);
}

TEST_F(MasterTest, UpdatesThatDoNotContinueTheirBaseAreRejected) {
  auto vehicle = ready_vehicle();
  // The sequence ids of the nodes run 0, 2, 4, so the base ends at b with sequence id 2. A valid
  // update has to start at exactly that node and number and carry an update id above 2.
  const auto base = make_order("o1", 2, {"a", "b", "c"}, 2);  // released up to b
  ASSERT_EQ(assign(*vehicle, base).decision, Decision::ASSIGNED);

  // Starts correctly at b with sequence id 2, but its update id 1 lies below the base's 2.
  expect_refused(assign(*vehicle, make_order("o1", 1, {"b", "d"}, -1, 2)), Decision::STITCH_REJECTED);
  // Starts at c with sequence id 4, which belongs to the base order but was never released.
  expect_refused(assign(*vehicle, make_order("o1", 3, {"c", "d"}, -1, 4)), Decision::STITCH_REJECTED);
  // Starts at the right node, but numbered 0 instead of 2.
  expect_refused(assign(*vehicle, make_order("o1", 3, {"b", "d"}, -1, 0)),
                 Decision::STITCH_REJECTED);  // sequence
  // Without nodes there is nothing that could join the base.
  expect_refused(assign(*vehicle, make_order("o1", 3, {}, -1)), Decision::STITCH_REJECTED);
  // The four refusals must leave the base untouched, so a correct update is still accepted
  // afterwards.
  EXPECT_EQ(assign(*vehicle, make_update(base, 3, {"d"})).decision, Decision::ASSIGNED);
  // It waits until a State shows the base, outside the queue.
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  // An update held back for its own base does not take up a place in the queue, so the count stays
  // 0 although it has not been sent.
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 0u);
  report(*vehicle, driving_state(base));
  // The State showing the base is what lets the update go, which makes two messages in all.
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 2; }));
  EXPECT_EQ(vehicle->orders()[1].order_update_id, 3u);
}

TEST_F(MasterTest, UpdateOfAQueuedBaseWaitsBehindIt) {
  const auto running = make_order("running", 0, {"x", "y"});
  // The vehicle is busy with an order from the start, so whatever is assigned now has to wait.
  auto vehicle = ready_vehicle_with(driving_state(running));
  const auto base = make_order("o1", 0, {"y", "z"});
  const auto next = make_order("o2", 0, {"z", "w"});
  ASSERT_EQ(assign(*vehicle, base).decision, Decision::ASSIGNED);
  ASSERT_EQ(assign(*vehicle, next).decision, Decision::ASSIGNED);
  // STITCH_QUEUED carries a warning like a refusal, which is why the same helper fits, but the
  // update is kept: the pending count rises to 3.
  expect_refused(assign(*vehicle, make_update(base, 1, {"v"})), Decision::STITCH_QUEUED);
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 3u);
  EXPECT_EQ(vehicle->order_count(), 0u);

  // The running order ends: o1 goes out, and its update once a State shows o1; o2 waits for both.
  report(*vehicle, finished_state(running));
  // Only one order goes out when the running one ends. The pending count falls from 3 to 2, with
  // the update and o2 left.
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  EXPECT_EQ(vehicle->orders()[0].order_id, "o1");
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 2u);
  report(*vehicle, driving_state(base));
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 2; }));
  // The update left before o2 although it was assigned after it. Sent first, o2 would have come
  // between o1 and its own continuation.
  const auto sent = vehicle->orders();
  EXPECT_EQ(sent[1].order_id, "o1");
  EXPECT_EQ(sent[1].order_update_id, 1u);
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 1u);
}

TEST_F(MasterTest, FullQueueWithoutDroppingRefuses) {
  // The running order keeps the vehicle busy, so o1 takes the single place in the queue and o2
  // finds none. Refusing o2 must not push out o1.
  auto vehicle = ready_vehicle_with(driving_state(make_order("running", 0, {"x", "y"})), 1, false);
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"y", "z"})).decision, Decision::ASSIGNED);
  expect_refused(assign(*vehicle, make_order("o2", 0, {"y", "z"})), Decision::AGV_QUEUE_FULL);
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 1u);
}

TEST_F(MasterTest, QueueOfSizeZeroRefusesWhatMustWait) {
  // Size 0 does not stop an order that can leave at once. Only the second order has to wait, and
  // although dropping is allowed, there is no older entry to give up for it.
  auto vehicle = ready_vehicle(0, true);
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a", "b"})).decision, Decision::ASSIGNED);  // sent at once
  expect_refused(assign(*vehicle, make_order("o2", 0, {"b", "c"})),
                 Decision::AGV_QUEUE_FULL);  // o1 not yet seen
}

TEST_F(MasterTest, FullQueueWithDroppingDropsTheOldestAndWarns) {
  // With two places, o1 and o2 fill the queue. o3 then pushes out o1, which leaves o2 and o3 and a
  // count that is still 2.
  auto vehicle = ready_vehicle_with(driving_state(make_order("running", 0, {"x", "y"})), 2, true);
  for (const char* id : {"o1", "o2"})
    ASSERT_EQ(assign(*vehicle, make_order(id, 0, {"y", "z"})).decision, Decision::ASSIGNED);
  const auto result = assign(*vehicle, make_order("o3", 0, {"y", "z"}));
  // Here an accepted order comes with an error. The warning concerns the older order that was
  // lost, so a caller has to look at the errors even when the decision is ASSIGNED.
  EXPECT_EQ(result.decision, Decision::ASSIGNED);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].error_type, "orderDropped");
  ASSERT_TRUE(result.errors[0].error_references.has_value());
  // The reference names the dropped order, not the one just assigned.
  EXPECT_EQ(result.errors[0].error_references->at(0).reference_value, "o1");
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 2u);

  // Ending the running order shows what is really left in the queue: o2 goes out first, so o1 was
  // removed and not merely reported as dropped.
  report(*vehicle, finished_state(make_order("running", 0, {"x", "y"})));
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  EXPECT_EQ(vehicle->orders()[0].order_id, "o2");
}

}  // namespace
}  // namespace kestrun::master::test
