// Orders on the vehicle: driving through, reports, updates, refusals.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "vehicle_test.hpp"

namespace kestrun::client::adapter::test {
namespace {

using types::ActionStatus;

// The test reports nothing itself: with open(true) the program answers each request on its own, so
// the order runs to the end of its released part.
TEST_F(VehicleTest, NewOrderDrivesEachReleasedNodeInOrderWithTheActionsInBetween) {
  open(true);
  // Four nodes with three released give n0 to n2 and e0, e1 to drive, with n3 and e2 as the
  // horizon. The action on e2 must therefore never reach the program.
  const auto order = OrderBuilder("o1", 4, 3)
                         .node_action(0, "a0")
                         .edge_action(0, "ea0")
                         .node_action(1, "a1")
                         .edge_action(2, "horizon-action")
                         .build();
  master->send(order);
  const auto done = master->await_state([](const types::State& s) { return s.last_node_id == "n2"; });
  ASSERT_TRUE(done);

  // There is no drive to n0, since the first node counts as reached at once. Its action a0 comes
  // first, then ea0 before the drive along e0, and a1 only after n1 is reached.
  EXPECT_EQ(program.log(), (std::vector<std::string>{"action:a0", "action:ea0", "navigate:n1/e0", "action:a1",
                                                     "navigate:n2/e1"}));
  const auto first = program.navigation(0);
  EXPECT_EQ(first.node.node_id(), "n1");
  // Nodes and edges share one numbering, so nodes take the even numbers: n1 is 2 and n2 is 4, the
  // value checked as last_node_sequence_id below.
  EXPECT_EQ(first.node.sequence_id(), 2u);
  ASSERT_TRUE(first.node.node_position());
  EXPECT_EQ(first.node.node_position()->x, 1.0);
  EXPECT_EQ(first.node.node_position()->map_id, "floor");
  ASSERT_TRUE(first.edge);
  EXPECT_EQ(first.edge->edge().edge_id, "e0");
  EXPECT_TRUE(first.execution->okay());
  EXPECT_TRUE(first.execution->is_finished());

  // The horizon stays; the reached part is gone.
  EXPECT_EQ(node_ids(*done), (std::vector<std::string>{"n3"}));
  EXPECT_EQ(edge_ids(*done), (std::vector<std::string>{"e2"}));
  EXPECT_EQ(done->last_node_sequence_id, 4u);
  EXPECT_FALSE(done->driving);
  EXPECT_EQ(done->action_states.size(), 3u);  // the horizon's actions are not yet the vehicle's
  for (const char* id : {"a0", "ea0", "a1"})
    EXPECT_EQ(action_status(*done, id), ActionStatus::FINISHED) << id;
  EXPECT_TRUE(done->errors.empty());
}

// The State that shows a new order leaves before the program's navigate handler returns: the
// handler here returns only once the master has seen it.
TEST_F(VehicleTest, NewOrderShowsInAStateBeforeTheNavigateHandlerReturns) {
  open(false);
  std::atomic<int> calls{0};
  std::atomic<bool> shown_while_navigating{false};
  // This handler replaces the program's own. If the State went out only after the handler
  // returned, the wait inside would run out and the flag would stay false. The flag is set before
  // the counter rises, so once calls is 1 the flag holds its final value.
  vehicle->on_navigate([&](NodeRequest, std::optional<EdgeRequest>, std::shared_ptr<OrderExecution> execution) {
    const auto state = master->await_state([](const types::State& s) { return s.order_id == "early"; });
    shown_while_navigating = state.has_value();
    execution->report_success();
    ++calls;
  });
  master->send(OrderBuilder("early", 2, 2).build());
  // This wait has to outlast the handler's own wait, so that a State that never comes shows up as
  // a false flag.
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }, std::chrono::seconds(15)));
  EXPECT_TRUE(shown_while_navigating);
}

// With open(false) nothing is answered until the test reports on the stored execution, so each
// stage can be checked while it lasts.
TEST_F(VehicleTest, ReportsChangeTheStateAsTheyArrive) {
  open(false);
  master->send(OrderBuilder("o2", 3, 3).node_action(1, "a1").build());

  // Taken: the first node counts as reached, its actions wait, the drive to n1 is handed over.
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));
  auto state = master->await_state([](const types::State& s) { return s.order_id == "o2" && s.driving; });
  ASSERT_TRUE(state);
  EXPECT_EQ(state->last_node_id, "n0");
  // n0 has left the list although nothing was driven yet, but e0 stays until its end node n1 is
  // reached.
  EXPECT_EQ(node_ids(*state), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(edge_ids(*state), (std::vector<std::string>{"e0", "e1"}));
  EXPECT_EQ(action_status(*state, "a1"), ActionStatus::WAITING);

  auto drive = program.navigation(0);
  EXPECT_FALSE(drive.execution->is_finished());
  drive.execution->report_success();
  drive.execution->report_failure("too late");  // the first report wins
  EXPECT_TRUE(drive.execution->okay());

  // The action on n1 is handed over only after the drive to n1 has succeeded, and it stays RUNNING
  // until its own report.
  ASSERT_TRUE(eventually([&] { return program.action_count() == 1; }));
  state = master->await_state([](const types::State& s) {
    return s.last_node_id == "n1" && action_status(s, "a1") == ActionStatus::RUNNING;
  });
  ASSERT_TRUE(state);
  // Reaching n1 removes the node and the edge leading to it together.
  EXPECT_EQ(node_ids(*state), (std::vector<std::string>{"n2"}));
  EXPECT_EQ(edge_ids(*state), (std::vector<std::string>{"e1"}));
  EXPECT_EQ(state->last_node_sequence_id, 2u);
  EXPECT_FALSE(state->driving);
  EXPECT_TRUE(state->errors.empty());

  // A failed action is noted, and the order goes on.
  auto pick = program.action(0);
  pick.execution->report_failure("gripper jammed");
  EXPECT_FALSE(pick.execution->okay());
  EXPECT_TRUE(pick.execution->is_finished());
  state = master->await_state(
      [](const types::State& s) { return action_status(s, "a1") == ActionStatus::FAILED; });
  ASSERT_TRUE(state);
  EXPECT_EQ(find_action(*state, "a1")->result_description, "gripper jammed");

  // The second drive is requested although a1 failed: a failed action does not end the order,
  // unlike a failed drive.
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 2; }));
  program.navigation(1).execution->report_success();
  state = master->await_state([](const types::State& s) { return s.last_node_id == "n2"; });
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->node_states.empty());
  EXPECT_TRUE(state->edge_states.empty());
  EXPECT_FALSE(state->driving);
}

// A failed drive ends the whole order: the remaining nodes and edges go, and actions still waiting
// become FAILED without being handed to the program.
TEST_F(VehicleTest, FailedNavigationAbortsTheOrderAndTheNextOrderClearsTheError) {
  open(false);
  master->send(OrderBuilder("o3", 3, 3).node_action(1, "a1").node_action(2, "a2").build());
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));
  program.navigation(0).execution->report_failure("path blocked");

  auto state = master->await_state([](const types::State& s) { return find_error(s, "navigationError"); });
  ASSERT_TRUE(state);
  const auto* error = find_error(*state, "navigationError");
  EXPECT_EQ(error->error_description, "path blocked");
  EXPECT_EQ(error->error_level, types::ErrorLevel::WARNING);
  EXPECT_TRUE(state->node_states.empty());
  EXPECT_TRUE(state->edge_states.empty());
  EXPECT_FALSE(state->driving);
  // The failed drive was heading for n1, so the last node stays the one really reached.
  EXPECT_EQ(state->last_node_id, "n0");
  EXPECT_EQ(action_status(*state, "a1"), ActionStatus::FAILED);
  EXPECT_EQ(action_status(*state, "a2"), ActionStatus::FAILED);
  EXPECT_EQ(program.action_count(), 0u);

  // Nothing remains, so a new order is taken, and it clears the error.
  const auto next = send_and_await(OrderBuilder("o4", 2, 2).build());
  EXPECT_EQ(find_error(next, "navigationError"), nullptr);
  // Action states belong to the order, so those of the aborted one leave with it when the next is
  // taken.
  EXPECT_EQ(find_action(next, "a1"), nullptr);
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 2; }));
  // The program's log runs on across orders, so index 1 is the first drive of o4.
  EXPECT_EQ(program.navigation(1).node.node_id(), "n1");
}

TEST_F(VehicleTest, UpdateStartingAtTheLastReleasedNodeIsStitched) {
  open(false);
  master->send(OrderBuilder("o5", 4, 2).build());  // n0 n1 released, n2 n3 horizon
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));

  // n1 .. n4, n1 to n3 released, with an action on the new stretch.
  auto update = OrderBuilder("o5", 4, 3, 1, 1).node_action(1, "u2").build();
  auto state = send_and_await(update);
  // The old horizon gives way to the update's nodes, and n1, where both parts meet, appears once.
  // It is still being driven to, so e0 stays in the edge list ahead of the update's e1 to e3.
  EXPECT_EQ(node_ids(state), (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
  EXPECT_EQ(edge_ids(state), (std::vector<std::string>{"e0", "e1", "e2", "e3"}));
  EXPECT_TRUE(state.errors.empty());

  // An equal update id is ignored: no error, nothing driven twice.
  master->send(update);
  // A lower one, one that starts elsewhere, and one that starts at the last released node's id
  // but not at its sequenceId, are refused.
  master->send(OrderBuilder("o5", 2, 2, 0).build());
  // Update id 2 is new enough, but the update starts at n2 while the last released node is n3.
  master->send(OrderBuilder("o5", 2, 2, 2, 2).build());
  auto renumbered = OrderBuilder("o5", 2, 2, 3, 3).build();  // n3 is the last released node
  // n1 has 2 and n2 has 4, so n3 has 6 and the 2 no longer matches. The numbers in the update
  // still rise, so it fails on the join and not as a structural fault.
  renumbered.nodes[0].sequence_id = 2;
  master->send(renumbered);
  const auto refused = master->await_state([](const types::State& s) {
    const auto* error = find_error(s, "orderUpdateError");
    // Four messages were sent but three errors are awaited, because the repeated update must add
    // none.
    return error && s.errors.size() == 3;
  });
  ASSERT_TRUE(refused);
  state = *refused;
  for (const auto& error : state.errors) {
    EXPECT_EQ(error.error_type, "orderUpdateError");
    ASSERT_TRUE(error.error_references);
    // The position is part of the check: headerId comes first in the references and orderId
    // second.
    EXPECT_EQ(error.error_references->at(1).reference_key, "orderId");
    EXPECT_EQ(error.error_references->at(1).reference_value, "o5");
  }
  EXPECT_EQ(state.order_update_id, 1u);

  // The rounds drive to n1, n2 and n3. In the second one u2 must be reported too, because the
  // drive to n3 is requested only after the action on n2 has ended.
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(eventually([&] { return program.navigation_count() == i + 1; }));
    program.navigation(i).execution->report_success();
    if (i == 1) {
      ASSERT_TRUE(eventually([&] { return program.action_count() == 1; }));
      program.action(0).execution->report_success();
    }
  }
  state = *master->await_state([](const types::State& s) { return s.last_node_id == "n3"; });
  EXPECT_EQ(node_ids(state), (std::vector<std::string>{"n4"}));
  EXPECT_EQ(action_status(state, "u2"), ActionStatus::FINISHED);
  EXPECT_EQ(program.navigation_count(), 3u);
  EXPECT_EQ(program.navigation(2).node.node_id(), "n3");
  EXPECT_EQ(program.navigation(2).edge->edge().edge_id, "e2");
}

// An order that was cancelled or aborted takes no update: nothing of it is driven again.
TEST_F(VehicleTest, UpdatesOfAnEndedOrderAreRefused) {
  open(false);
  struct Ending {
    const char* order_id;
    // Receives the drive under way. The cancelling case ignores it and sends an instant action, so
    // there the test never reports the drive.
    std::function<void(const Program::Navigation&)> end;
    const char* shown_by;  // an error or an action id the ending State shows
  };
  const std::vector<Ending> endings = {
      {"cancelled",
       [&](const Program::Navigation&) { master->send(instant({instant_action("cancel", "cancelOrder")})); },
       "cancel"},
      {"aborted", [](const Program::Navigation& drive) { drive.execution->report_failure("blocked"); },
       "navigationError"},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.order_id);
    // Both endings run against the same vehicle and program, so drives are counted from where the
    // previous round stopped.
    const std::size_t drives = program.navigation_count();
    master->send(OrderBuilder(ending.order_id, 3, 3).build());
    ASSERT_TRUE(eventually([&] { return program.navigation_count() == drives + 1; }));
    ending.end(program.navigation(drives));
    const std::string shown_by = ending.shown_by;
    // The update may go out only after the order has visibly ended; sent earlier, it could still
    // meet a running order and be stitched.
    ASSERT_TRUE(master->await_state([&](const types::State& s) {
      return s.order_id == ending.order_id && s.node_states.empty() &&
             (find_error(s, shown_by) || action_status(s, shown_by) == ActionStatus::FINISHED);
    }));

    // Starts at the last released node n2, as an update of a running order would.
    master->send(OrderBuilder(ending.order_id, 2, 2, 1, 2).build());
    // The order id is part of the condition so that the error left from the previous round cannot
    // satisfy it.
    const auto state = master->await_state([&](const types::State& s) {
      return s.order_id == ending.order_id && find_error(s, "orderUpdateError");
    });
    ASSERT_TRUE(state);
    // The refused update carried id 1, so 0 shows that nothing of it was taken over.
    EXPECT_EQ(state->order_update_id, 0u);
    EXPECT_TRUE(state->node_states.empty());
    EXPECT_EQ(program.navigation_count(), drives + 1);
  }
}

// A new order is refused while another still has nodes to drive, and the error refers to the
// refused order, not the running one.
TEST_F(VehicleTest, NewOrderWhileOneRunsIsRefused) {
  open(false);
  master->send(OrderBuilder("o6", 2, 2).build());
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));
  master->send(OrderBuilder("o7", 2, 2).build());
  auto state = master->await_state([](const types::State& s) { return find_error(s, "orderError"); });
  ASSERT_TRUE(state);
  EXPECT_EQ(state->order_id, "o6");
  const auto* error = find_error(*state, "orderError");
  ASSERT_TRUE(error->error_references);
  EXPECT_EQ(error->error_references->at(0).reference_key, "headerId");
  EXPECT_EQ(error->error_references->at(1).reference_value, "o7");

  // The running order is untouched and can finish.
  program.navigation(0).execution->report_success();
  state = master->await_state([](const types::State& s) { return s.last_node_id == "n1"; });
  ASSERT_TRUE(state);
  EXPECT_EQ(state->order_id, "o6");
  // The count stays at 1 after o6 has finished, so o7 was refused for good and not kept for later.
  EXPECT_EQ(program.navigation_count(), 1u);
}

TEST_F(VehicleTest, OrdersThatDoNotDecodeOrHoldStructuralFaultsGiveValidationErrors) {
  open(true);
  // The message lacks most of an order and cannot be decoded, yet its header id and order id are
  // still picked out, so the master can tell which message failed.
  master->send_raw("order", R"({"headerId": 41, "orderId": "broken"})");
  auto state = master->await_state([](const types::State& s) { return find_error(s, "validationError"); });
  ASSERT_TRUE(state);
  const auto* error = find_error(*state, "validationError");
  ASSERT_TRUE(error->error_references);
  const auto& refs = *error->error_references;
  EXPECT_TRUE(std::any_of(refs.begin(), refs.end(), [](const auto& r) {
    return r.reference_key == "headerId" && r.reference_value == "41";
  }));
  EXPECT_TRUE(std::any_of(refs.begin(), refs.end(), [](const auto& r) {
    return r.reference_key == "orderId" && r.reference_value == "broken";
  }));

  // Structural faults, each refused with its own error.
  std::vector<types::Order> faulty;
  faulty.push_back(OrderBuilder("f-empty", 1, 1).build());
  faulty.back().nodes.clear();
  faulty.push_back(OrderBuilder("f-edges", 3, 3).build());
  // Each pair of neighbouring nodes needs one edge: three nodes with one edge left do not fit.
  faulty.back().edges.pop_back();
  faulty.push_back(OrderBuilder("f-join", 3, 3).build());
  // An edge must start at the node before it in the list; here the second edge no longer starts at
  // n1.
  faulty.back().edges[1].start_node_id = "elsewhere";
  faulty.push_back(OrderBuilder("f-released", 3, 1).build());
  // Only n0 was released, so releasing n2 and the edge to it leaves n1 as a gap. The released part
  // must be one unbroken stretch from the start.
  faulty.back().nodes[2].released = faulty.back().edges[1].released = true;
  faulty.push_back(OrderBuilder("f-sequence", 3, 3).build());
  // The first edge lies between nodes numbered 0 and 2, so 7 is beyond its end node.
  faulty.back().edges[0].sequence_id = 7;
  faulty.push_back(OrderBuilder("f-sequence-start", 3, 3).build());
  // Equal numbers are refused too: here the edge shares the 2 of its start node, and in the next
  // order the 4 of its end node. An edge's number must lie strictly between the two.
  faulty.back().edges[1].sequence_id = faulty.back().nodes[1].sequence_id;
  faulty.push_back(OrderBuilder("f-sequence-end", 3, 3).build());
  faulty.back().edges[1].sequence_id = faulty.back().nodes[2].sequence_id;
  // Action ids must be unique across the whole order, not just within one node.
  faulty.push_back(OrderBuilder("f-actions", 3, 3).node_action(1, "same").node_action(2, "same").build());
  for (const auto& order : faulty) master->send(order);
  // Errors add up while no order is accepted: one for the unreadable message and one for each of
  // the eight faulty orders, nine in all.
  state = master->await_state([&](const types::State& s) { return s.errors.size() == 1 + faulty.size(); });
  ASSERT_TRUE(state);
  for (const auto& e : state->errors) EXPECT_EQ(e.error_type, "validationError");
  EXPECT_EQ(program.navigation_count(), 0u);
  // None of them was accepted, so the State still names no order.
  EXPECT_EQ(state->order_id, "");

  // The next accepted order clears them.
  const auto accepted = send_and_await(OrderBuilder("good", 2, 2).build());
  EXPECT_TRUE(accepted.errors.empty());
}

TEST_F(VehicleTest, ExceptionsAndMissingAnswersFailTheRequest) {
  open(false);
  // The text of an exception thrown by the handler becomes the error description, as if the
  // program had reported the failure itself.
  vehicle->on_navigate([](NodeRequest node, std::optional<EdgeRequest>, std::shared_ptr<OrderExecution>) {
    if (node.node_id() == "n1") throw std::runtime_error("motor fault");
  });
  master->send(OrderBuilder("o8", 2, 2).build());
  auto state = master->await_state([](const types::State& s) { return find_error(s, "navigationError"); });
  ASSERT_TRUE(state);
  EXPECT_EQ(find_error(*state, "navigationError")->error_description, "motor fault");

  // A handler that keeps no execution: the request fails instead of waiting forever.
  vehicle->on_action([](ActionRequest, std::shared_ptr<ActionExecution>) {});
  // Clearing the callback makes a drive fail as soon as it is due, with a description of its own.
  vehicle->on_navigate(nullptr);
  // The action on n0 comes before the drive. Its failure does not stop the order, so the drive is
  // tried as well and one State can show both failures.
  send_and_await(OrderBuilder("o9", 2, 2).node_action(0, "dropped").build());
  state = master->await_state([](const types::State& s) {
    return action_status(s, "dropped") == ActionStatus::FAILED && find_error(s, "navigationError");
  });
  ASSERT_TRUE(state);
  // The handler returned without keeping the shared execution, so its last owner let go of it
  // unreported, and that release counts as the failure.
  EXPECT_EQ(find_action(*state, "dropped")->result_description,
            "the request's execution was released without a report");
  EXPECT_EQ(find_error(*state, "navigationError")->error_description, "no navigate callback");

  vehicle->on_action(
      [](ActionRequest, std::shared_ptr<ActionExecution>) { throw std::runtime_error("no arm"); });
  // An order of a single node needs no drive, so the missing navigate callback plays no part and
  // only the throwing action handler is tested.
  send_and_await(OrderBuilder("o10", 1, 1).node_action(0, "thrown").build());
  state = master->await_state(
      [](const types::State& s) { return action_status(s, "thrown") == ActionStatus::FAILED; });
  ASSERT_TRUE(state);
  EXPECT_EQ(find_action(*state, "thrown")->result_description, "no arm");
}

}  // namespace
}  // namespace kestrun::client::adapter::test
