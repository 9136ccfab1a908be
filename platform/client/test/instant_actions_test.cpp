// Instant actions: cancelOrder, stateRequest, initPosition, startPause/stopPause and the rest.

#include <gtest/gtest.h>

#include <algorithm>

#include "vehicle_test.hpp"

namespace kestrun::client::adapter::test {
namespace {

using types::ActionStatus;

// With open(false) the test reports each result itself, so the drive to n1 is still running when
// the cancel arrives. The cancel has to end that request, drop what is left of the order and leave
// the vehicle ready for another one.
TEST_F(VehicleTest, CancelOrderCancelsTheRunningRequestAndClearsTheOrder) {
  open(false);
  // a1 sits on n1, which is not reached before the cancel, so it is an action that has not
  // started.
  master->send(OrderBuilder("c1", 3, 3).node_action(1, "a1").build());
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));
  const auto drive = program.navigation(0);

  master->send(instant({instant_action("cancel-1", "cancelOrder")}));
  auto state = master->await_state(
      [](const types::State& s) { return action_status(s, "cancel-1") == ActionStatus::FINISHED; });
  ASSERT_TRUE(state);
  // Nobody has reported on this drive yet. The cancel alone turns okay() false and marks the
  // request finished, which is how a handler still driving learns that it should stop.
  EXPECT_FALSE(drive.execution->okay());
  EXPECT_TRUE(drive.execution->is_finished());
  EXPECT_TRUE(state->node_states.empty());
  EXPECT_TRUE(state->edge_states.empty());
  EXPECT_FALSE(state->driving);
  // An action that never started still gets an end status, so the master is not left waiting for
  // it.
  EXPECT_EQ(action_status(*state, "a1"), ActionStatus::FAILED);
  EXPECT_EQ(find_error(*state, "noOrderToCancel"), nullptr);

  // A late report changes nothing; nothing more is driven; a new order is taken.
  drive.execution->report_success();
  const auto next = send_and_await(OrderBuilder("c2", 2, 2).build());
  // One drive came from c1 and one from c2. Had c1 gone on after the late report, its drive to n2
  // would stand at index 1 instead of c2's drive to n1.
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 2; }));
  EXPECT_EQ(program.navigation(1).node.node_id(), "n1");
  // Had the late success counted, the vehicle would now be shown at n1.
  EXPECT_EQ(next.last_node_id, "n0");
}

// a0 is on n0, where the order begins, so it is handed out before any drive. The handler does not
// report, which leaves a0 running for the cancel to end.
TEST_F(VehicleTest, CancelOrderWhileAnActionRunsFailsTheAction) {
  open(false);
  master->send(OrderBuilder("c3", 2, 2).node_action(0, "a0").build());
  ASSERT_TRUE(eventually([&] { return program.action_count() == 1; }));
  master->send(instant({instant_action("cancel-2", "cancelOrder")}));
  const auto state = master->await_state(
      [](const types::State& s) { return action_status(s, "cancel-2") == ActionStatus::FINISHED; });
  ASSERT_TRUE(state);
  EXPECT_EQ(action_status(*state, "a0"), ActionStatus::FAILED);
  EXPECT_FALSE(program.action(0).execution->okay());
  // n1 was released as well, but it was driven to neither while a0 ran nor once the cancel had
  // finished.
  EXPECT_EQ(program.navigation_count(), 0u);
}

// A cancel with nothing to cancel ends as FAILED and adds an error to the State. This is checked
// first on a vehicle that has had no order, then on one whose order is complete.
TEST_F(VehicleTest, CancelOrderWithoutAnOrderFails) {
  open(true);
  master->send(instant({instant_action("cancel-3", "cancelOrder")}));
  auto state = master->await_state(
      [](const types::State& s) { return action_status(s, "cancel-3") == ActionStatus::FAILED; });
  ASSERT_TRUE(state);
  const auto* error = find_error(*state, "noOrderToCancel");
  ASSERT_NE(error, nullptr);
  ASSERT_TRUE(error->error_references);
  // The reference carries the id of the instant action, so a master can match the error to the
  // request it sent.
  EXPECT_EQ(error->error_references->at(0).reference_key, "actionId");
  EXPECT_EQ(error->error_references->at(0).reference_value, "cancel-3");

  // A finished order leaves nothing to cancel either.
  send_and_await(OrderBuilder("c4", 2, 2).build());
  // The cancel must not go out before the last node is reached. Sent earlier, it would find c4
  // still running and finish instead of failing.
  ASSERT_TRUE(master->await_state([](const types::State& s) { return s.last_node_id == "n1"; }));
  master->send(instant({instant_action("cancel-4", "cancelOrder")}));
  state = master->await_state(
      [](const types::State& s) { return action_status(s, "cancel-4") == ActionStatus::FAILED; });
  ASSERT_TRUE(state);
  EXPECT_EQ(state->last_node_id, "n1");
}

// startPause and stopPause go to the program's action handler, and the paused flag follows the
// success it reports, not the arrival of the message. While paused, a drive already handed out may
// complete, but the next one is held back.
TEST_F(VehicleTest, PauseHoldsNavigationUntilResumed) {
  open(false);
  master->send(OrderBuilder("p1", 3, 3).build());
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));

  master->send(instant({instant_action("pause", "startPause")}));
  ASSERT_TRUE(eventually([&] { return program.action_count() == 1; }));
  EXPECT_EQ(program.action(0).action.action_type(), "startPause");
  auto state = master->await_state(
      [](const types::State& s) { return action_status(s, "pause") == ActionStatus::RUNNING; });
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->paused.value_or(false));  // only once the vehicle says it has paused
  program.action(0).execution->report_success();
  ASSERT_TRUE(master->await_state([](const types::State& s) { return s.paused == true; }));

  // The drive under way may end; the next one waits.
  program.navigation(0).execution->report_success();
  state = master->await_state([](const types::State& s) { return s.last_node_id == "n1"; });
  ASSERT_TRUE(state);
  EXPECT_EQ(state->paused, true);
  EXPECT_FALSE(state->driving);
  // n1 is reached and n2 is released, so the pause is the only thing holding this drive back.
  EXPECT_EQ(program.navigation_count(), 1u);

  master->send(instant({instant_action("resume", "stopPause")}));
  ASSERT_TRUE(eventually([&] { return program.action_count() == 2; }));
  // stopPause has been handed out but not yet reported as done, so the pause still holds.
  EXPECT_EQ(program.navigation_count(), 1u);
  program.action(1).execution->report_success();
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 2; }));
  EXPECT_EQ(program.navigation(1).node.node_id(), "n2");
  // Both conditions must hold in the same State: the pause is over and the drive to n2 is under
  // way.
  state = master->await_state([](const types::State& s) { return s.paused == false && s.driving; });
  ASSERT_TRUE(state);
  EXPECT_EQ(action_status(*state, "resume"), ActionStatus::FINISHED);
}

// The parameters arrive as strings and reach the localize handler as numbers, for example "-2" as
// -2.0. After the handler reports success, the State shows the requested pose.
TEST_F(VehicleTest, InitPositionReachesOnLocalizeAndSetsThePosition) {
  open(false);
  master->send(instant({instant_action(
      "init-1", "initPosition",
      {{"x", "3.5"}, {"y", "-2"}, {"theta", "1.25"}, {"mapId", "hall"}, {"lastNodeId", "dock"}})}));
  ASSERT_TRUE(eventually([&] { return program.localization_count() == 1; }));
  const auto localization = program.localization(0);
  EXPECT_EQ(localization.request.x(), 3.5);
  EXPECT_EQ(localization.request.y(), -2.0);
  EXPECT_EQ(localization.request.theta(), 1.25);
  EXPECT_EQ(localization.request.map_id(), "hall");
  // With a localize handler in place, the request goes there and not to the general action handler
  // as well.
  EXPECT_EQ(program.action_count(), 0u);

  localization.execution->report_success();
  const auto state = master->await_state(
      [](const types::State& s) { return action_status(s, "init-1") == ActionStatus::FINISHED; });
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->agv_position);
  EXPECT_TRUE(state->agv_position->position_initialized);
  EXPECT_EQ(state->agv_position->x, 3.5);
  EXPECT_EQ(state->agv_position->y, -2.0);
  EXPECT_EQ(state->agv_position->theta, 1.25);
  EXPECT_EQ(state->agv_position->map_id, "hall");
  // lastNodeId is taken over too, so the vehicle has a last node without having driven an order.
  EXPECT_EQ(state->last_node_id, "dock");
  const auto visualization = master->log().of_type("visualization");
  ASSERT_FALSE(visualization.empty());
}

// Here the vehicle has no localize handler, so a valid initPosition falls back to the action
// handler. Both requests travel in one message, and the bad one must not keep the good one from
// running.
TEST_F(VehicleTest, InitPositionWithoutLocalizeGoesToOnActionAndBadParametersFail) {
  open(true, false);
  // init-3 is wrong in two ways: "one" is not a number, and mapId is absent.
  master->send(instant(
      {instant_action("init-2", "initPosition", {{"x", "1"}, {"y", "2"}, {"theta", "0"}, {"mapId", "hall"}}),
       instant_action("init-3", "initPosition", {{"x", "one"}, {"y", "2"}, {"theta", "0"}})}));
  const auto state = master->await_state([](const types::State& s) {
    return action_status(s, "init-2") == ActionStatus::FINISHED &&
           action_status(s, "init-3") == ActionStatus::FAILED;
  });
  ASSERT_TRUE(state);
  // init-3 is turned down before it reaches a handler, so the program sees init-2 alone.
  EXPECT_EQ(program.log(), (std::vector<std::string>{"action:init-2"}));
  EXPECT_NE(find_action(*state, "init-3")->result_description->find("initPosition"), std::string::npos);
  ASSERT_TRUE(state->agv_position);
  // The position comes from init-2: success from the action handler sets it just as success from
  // the localize handler does.
  EXPECT_EQ(state->agv_position->x, 1.0);
}

// stateRequest is answered by the adapter itself, while a type it does not handle, such as horn,
// is passed to the program along with its id.
TEST_F(VehicleTest, StateRequestPublishesAndOtherActionsGoToOnAction) {
  open(false);
  // Counted before sending, so that the wait below looks only at States published afterwards.
  const std::size_t before = master->state_count();
  master->send(instant({instant_action("ask", "stateRequest"), instant_action("beep", "horn")}));
  auto state = master->await_state(
      [](const types::State& s) { return action_status(s, "ask") == ActionStatus::FINISHED; }, before);
  ASSERT_TRUE(state);
  // Two actions were sent and one arrives here, because stateRequest is not passed on.
  ASSERT_TRUE(eventually([&] { return program.action_count() == 1; }));
  EXPECT_EQ(program.action(0).action.action_type(), "horn");
  EXPECT_EQ(program.action(0).action.action_id(), "beep");
  state = master->await_state(
      [](const types::State& s) { return action_status(s, "beep") == ActionStatus::RUNNING; });
  ASSERT_TRUE(state);
  program.action(0).execution->report_failure("horn broken");
  state = master->await_state(
      [](const types::State& s) { return action_status(s, "beep") == ActionStatus::FAILED; });
  ASSERT_TRUE(state);
  // The text given to report_failure becomes the result description the master reads.
  EXPECT_EQ(find_action(*state, "beep")->result_description, "horn broken");
  EXPECT_EQ(find_action(*state, "beep")->action_type, "horn");
}

// A master that lost sight of an instant action sends it again: running, ended, or cleared by a new
// order since, it runs once.
TEST_F(VehicleTest, AnInstantActionSentAgainRunsOnce) {
  open(false);
  master->send(instant({instant_action("beep", "horn")}));
  ASSERT_TRUE(eventually([&] { return program.action_count() == 1; }));
  master->send(instant({instant_action("beep", "horn")}));  // while it runs
  auto state = master->await_state([](const types::State& s) { return find_action(s, "beep") != nullptr; });
  ASSERT_TRUE(state);
  program.action(0).execution->report_success();
  state = master->await_state(
      [](const types::State& s) { return action_status(s, "beep") == ActionStatus::FINISHED; });
  ASSERT_TRUE(state);
  const std::size_t before = master->state_count();
  // The stateRequest marks the end of this message. Once it is FINISHED, the repeated beep has
  // been dealt with too, so the counts below are not read too early.
  master->send(instant({instant_action("beep", "horn"), instant_action("ask", "stateRequest")}));  // ended
  state = master->await_state(
      [](const types::State& s) { return action_status(s, "ask") == ActionStatus::FINISHED; }, before);
  ASSERT_TRUE(state);
  // The repeat must not add a second entry beside the first one with the same id.
  EXPECT_EQ(std::count_if(state->action_states.begin(), state->action_states.end(),
                          [](const types::ActionState& a) { return a.action_id == "beep"; }),
            1);
  EXPECT_EQ(program.action_count(), 1u);

  // A new order clears the ended action's state; a master that missed every State showing it
  // still gets it run once.
  send_and_await(OrderBuilder("after-beep", 2, 2).build());
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));
  program.navigation(0).execution->report_success();
  state = master->await_state([](const types::State& s) { return find_action(s, "beep") == nullptr; });
  ASSERT_TRUE(state);
  const std::size_t after_order = master->state_count();
  master->send(instant({instant_action("beep", "horn"), instant_action("ask-2", "stateRequest")}));
  state = master->await_state(
      [](const types::State& s) { return action_status(s, "ask-2") == ActionStatus::FINISHED; }, after_order);
  ASSERT_TRUE(state);
  // The same id was sent four times and the handler was called once. The id is remembered even
  // after its entry has left the State.
  EXPECT_EQ(program.action_count(), 1u);
}

// The text is valid JSON, but its action has no actionId, so it cannot be decoded as instant
// actions. The error still has to say which message was meant.
TEST_F(VehicleTest, UndecodableInstantActionsGiveAValidationError) {
  open(true);
  master->send_raw("instantActions", R"({"headerId": 12, "actions": [{"actionType": "x"}]})");
  const auto state =
      master->await_state([](const types::State& s) { return find_error(s, "validationError"); });
  ASSERT_TRUE(state);
  const auto& refs = *find_error(*state, "validationError")->error_references;
  // The headerId is read from the broken message and given as text: the number 12 becomes "12".
  EXPECT_TRUE(std::any_of(refs.begin(), refs.end(), [](const auto& r) {
    return r.reference_key == "headerId" && r.reference_value == "12";
  }));
}

}  // namespace
}  // namespace kestrun::client::adapter::test
