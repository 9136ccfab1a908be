// The master with real vehicles: client adapters of the vehicle-side libraries, whose program
// reports every request done at once (or, where a test needs a busy vehicle, never).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "real_vehicle_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;

TEST_F(RealVehicleTest, DrivesAnOrderAndItsQueuedSuccessor) {
  start_vehicle();
  ASSERT_EQ(assign(make_order("first", 0, {"a", "b", "c"})).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_EQ(assign(make_order("second", 0, {"c", "d"})).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(log.wait_for("order_complete", "acme/" + serial, 2));
  std::vector<std::string> reached, completed;
  for (const auto& e : log.events()) {
    if (e.name == "node_reached") reached.push_back(e.detail);
    if (e.name == "order_complete") completed.push_back(e.detail);
  }
  EXPECT_EQ(completed, (std::vector<std::string>{"first", "second"}));
  ASSERT_FALSE(reached.empty());
  EXPECT_EQ(reached.back(), "d");  // the vehicle coalesces its States, so not every node shows
  EXPECT_EQ(record->get_pending_order_count(), 0u);
  EXPECT_TRUE(record->is_order_complete());
  EXPECT_EQ(record->active_order_id(), "second");
}

TEST_F(RealVehicleTest, StitchedUpdateExtendsTheRunningOrder) {
  start_vehicle(false);
  const auto base = make_order("long", 0, {"a", "b", "c"}, 2);  // c is the horizon
  ASSERT_EQ(assign(base).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] {
    const auto state = record->get_last_state();
    return state && state->order_id == "long";
  }));
  ASSERT_EQ(assign(make_update(base, 1, {"c"})).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] {
    const auto state = record->get_last_state();
    return state && state->order_update_id == 1;
  }));
  EXPECT_EQ(log.count("order_rejected"), 0u);
}

TEST_F(RealVehicleTest, VehicleRefusingAnOrderIsReported) {
  start_vehicle(false);  // stays on its first order
  ASSERT_EQ(assign(make_order("first", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] {
    const auto state = record->get_last_state();
    return state && state->order_id == "first";
  }));
  // Sent without the master's checks: the busy vehicle refuses it.
  ASSERT_TRUE(master->publish_order("acme", serial, make_order("intruder", 0, {"x", "y"})));
  ASSERT_TRUE(log.wait_for("order_rejected", "acme/" + serial));
  for (const auto& e : log.events()) {
    if (e.name == "order_rejected") {
      EXPECT_EQ(e.detail.substr(0, 9), "intruder:");
    }
  }
}

TEST_F(RealVehicleTest, PauseAndResumeThroughInstantActions) {
  start_vehicle();
  ASSERT_EQ(
      master->assign_instant_actions("acme", serial, instant_actions({instant_action("startPause", "p1")}))
          .decision,
      InstantActionDecision::ASSIGNED);
  ASSERT_TRUE(log.wait_for("paused", "acme/" + serial));
  ASSERT_EQ(
      master->assign_instant_actions("acme", serial, instant_actions({instant_action("stopPause", "p2")}))
          .decision,
      InstantActionDecision::ASSIGNED);
  ASSERT_TRUE(log.wait_for("paused", "acme/" + serial, 2));
  std::vector<std::string> paused;
  for (const auto& e : log.events()) {
    if (e.name == "paused") paused.push_back(e.detail);
  }
  EXPECT_EQ(paused, (std::vector<std::string>{"true", "false"}));
  // The ids are in the vehicle's action states now.
  EXPECT_EQ(
      master->assign_instant_actions("acme", serial, instant_actions({instant_action("startPause", "p1")}))
          .decision,
      InstantActionDecision::DUPLICATE_ACTION_ID);
}

// The vehicle skips an instant action id it took before, even once no State shows it any more:
// the master refuses the id, rather than answer ASSIGNED for a pause that never happens.
TEST_F(RealVehicleTest, InstantActionIdSentBeforeIsRefusedAfterTheVehicleForgotItsState) {
  start_vehicle();
  const std::string vehicle_id = "acme/" + serial;
  const auto send = [&](const char* type, const char* action_id) {
    return master->assign_instant_actions("acme", serial, instant_actions({instant_action(type, action_id)}));
  };
  ASSERT_EQ(send("startPause", "pause-1").decision, InstantActionDecision::ASSIGNED);
  ASSERT_TRUE(log.wait_for("paused", vehicle_id));
  ASSERT_EQ(send("stopPause", "resume-1").decision, InstantActionDecision::ASSIGNED);
  ASSERT_TRUE(log.wait_for("paused", vehicle_id, 2));
  ASSERT_EQ(assign(make_order("after", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(log.wait_for("order_complete", vehicle_id));
  ASSERT_TRUE(eventually([&] {  // the new order cleared the ended pause from the vehicle's States
    const auto state = record->get_last_state();
    return state && std::none_of(state->action_states.begin(), state->action_states.end(),
                                 [](const types::ActionState& a) { return a.action_id == "pause-1"; });
  }));

  const auto again = send("startPause", "pause-1");
  EXPECT_EQ(again.decision, InstantActionDecision::DUPLICATE_ACTION_ID);
  ASSERT_EQ(again.errors.size(), 1u);
  EXPECT_EQ(again.errors[0].error_type, "DUPLICATE_ACTION_ID");
  EXPECT_EQ(again.errors[0].error_level, types::ErrorLevel::WARNING);
}

}  // namespace
}  // namespace kestrun::master::test
