// How an order ends: driven to its last node it is complete; dropped after a failure or
// cancelled it is not, the errors naming it reject it, and the queue moves on either way.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrun/client/adapter/adapter.hpp"
#include "kestrun/execution/protocol_adapter.hpp"
#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using types::ErrorLevel;

// What the vehicle reports once its order is over, standing at `at` (an index into the order's
// nodes) with nothing ahead.
types::State ended_state(const types::Order& order, std::size_t at, std::vector<types::Error> errors) {
  types::State state = ready_state();
  state.order_id = order.order_id;
  state.order_update_id = order.order_update_id;
  state.last_node_id = order.nodes.at(at).node_id;
  state.last_node_sequence_id = order.nodes.at(at).sequence_id;
  state.errors = std::move(errors);
  return state;
}

TEST_F(MasterTest, OnlyAnOrderDrivenToItsLastNodeIsComplete) {
  struct Case {
    const char* name;
    std::size_t ends_at;               // node index the vehicle stands on at the end
    std::vector<types::Error> errors;  // in the State that ends the order
    bool complete;
    std::string rejected;  // the order_rejected detail, if any
  };
  const auto naming = [](const std::string& order_id) {
    return std::vector<types::ErrorReference>{{"orderId", order_id}, {"nodeId", "b"}};
  };
  const std::vector<Case> cases = {
      {"driven to its end", 2, {}, true, ""},
      {"driven to its end with a warning about another order",
       2,
       {error("orderError", ErrorLevel::WARNING, naming("elsewhere"))},
       true,
       ""},
      {"failed on the way",
       1,
       {error("navigationError", ErrorLevel::WARNING, naming("failed on the way"))},
       false,
       "failed on the way:navigationError"},
      {"failed at its first node",
       0,
       {error("navigationError", ErrorLevel::WARNING, naming("failed at its first node")),
        error("batteryLow", ErrorLevel::WARNING)},
       false,
       "failed at its first node:navigationError"},
      {"cancelled", 1, {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vehicle = ready_vehicle();
    const auto record = agv(*vehicle);
    ASSERT_EQ(assign(*vehicle, make_order(c.name, 0, {"a", "b", "c"})).decision,
              OrderAssignmentDecision::ASSIGNED);
    ASSERT_EQ(assign(*vehicle, make_order("next", 0, {"c", "d"})).decision,
              OrderAssignmentDecision::ASSIGNED);
    ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
    const auto sent = vehicle->orders()[0];
    report(*vehicle, driving_state(sent));
    EXPECT_TRUE(record->has_active_order());

    log.clear();
    report(*vehicle, ended_state(sent, c.ends_at, c.errors));
    // The queue moves on either way.
    ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 2; }));
    EXPECT_EQ(vehicle->orders()[1].order_id, "next");
    report(*vehicle, ended_state(sent, c.ends_at, c.errors));  // the same again: nothing more
    EXPECT_EQ(log.count("order_complete", id(*vehicle)), c.complete ? 1u : 0u);
    std::vector<std::string> rejected;
    for (const auto& e : log.events()) {
      if (e.name == "order_rejected") rejected.push_back(e.detail);
    }
    EXPECT_EQ(rejected, c.rejected.empty() ? std::vector<std::string>{} : std::vector{c.rejected});
  }
}

TEST_F(MasterTest, FailedOrderIsNeitherCompleteNorActive) {
  auto vehicle = ready_vehicle();
  const auto record = agv(*vehicle);
  ASSERT_EQ(assign(*vehicle, make_order("o1", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  const auto sent = vehicle->orders()[0];
  report(*vehicle, driving_state(sent));
  report(*vehicle,
         ended_state(sent, 0, {error("navigationError", ErrorLevel::WARNING, {{"orderId", "o1"}})}));
  EXPECT_FALSE(record->has_active_order());
  EXPECT_FALSE(record->is_order_complete());
  EXPECT_EQ(record->active_order_id(), "o1");
}

// A vehicle that lost the base after showing it (it restarted) takes the update up as a new
// order and drives only the update's nodes: the order ends rejected, not complete.
TEST_F(MasterTest, OrderTakenUpAtALaterUpdateIsNotComplete) {
  auto vehicle = ready_vehicle();
  const auto base = make_order("o1", 0, {"a", "b"});
  const auto update = make_update(base, 1, {"c"});
  ASSERT_EQ(assign(*vehicle, base).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  report(*vehicle, driving_state(base));
  report(*vehicle, ready_state());
  ASSERT_EQ(assign(*vehicle, update).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 2; }));
  report(*vehicle, driving_state(update));
  report(*vehicle, finished_state(update));
  ASSERT_TRUE(log.wait_for("order_rejected", id(*vehicle)));
  std::vector<std::string> rejected;
  for (const auto& e : log.events()) {
    if (e.name == "order_rejected") rejected.push_back(e.detail);
  }
  EXPECT_EQ(rejected, std::vector<std::string>{"o1:orderNotSeen"});
  EXPECT_EQ(log.count("order_complete", id(*vehicle)), 0u);
  EXPECT_FALSE(agv(*vehicle)->is_order_complete());
}

// An order the master did not send ends where its States last showed nodes ahead.
TEST_F(MasterTest, OrderOfAnotherMasterIsCompleteOnlyAtTheEndItsStatesShowed) {
  for (const bool to_the_end : {true, false}) {
    SCOPED_TRACE(to_the_end);
    const auto other = make_order(to_the_end ? "theirs" : "theirs-failed", 0, {"a", "b", "c"});
    auto vehicle = ready_vehicle_with(driving_state(other));
    report(*vehicle, ended_state(other, to_the_end ? 2 : 1, {}));
    report(*vehicle, ready_state());
    EXPECT_EQ(log.count("order_complete", id(*vehicle)), to_the_end ? 1u : 0u);
  }
}

// With a vehicle of the vehicle-side libraries, whose navigation fails for nodes without a
// position, as a program would write it.
TEST_F(MasterTest, VehicleThatCannotDriveAnOrderReportsItFailedNotComplete) {
  using client::adapter::Adapter;
  const std::string serial = unique_name("real");
  master->onboard_agv("acme", serial, 10, true);
  auto vehicle_client = transport::create_default_client_shared(broker().address(), "vehicle-" + serial);
  auto vehicle =
      Adapter::make(execution::ProtocolAdapter::make(vehicle_client, "uagv", "2.0.0", "acme", serial));
  vehicle->state_manager()->initialize_position(0.0, 0.0, 0.0, "map");
  vehicle->on_navigate([](client::adapter::NodeRequest node, std::optional<client::adapter::EdgeRequest>,
                          std::shared_ptr<client::adapter::OrderExecution> run) {
    if (node.node_position()) {
      run->report_success();
    } else {
      run->report_failure("node '" + node.node_id() + "' has no position");
    }
  });
  vehicle->start();
  const auto record = master->get_agv("acme", serial);
  ASSERT_TRUE(eventually([&] { return record->get_operational_state() == AGVState::AVAILABLE; }));

  auto unplaced = make_order("unplaced", 0, {"a", "b", "c"});
  for (auto& node : unplaced.nodes) node.node_position.reset();
  ASSERT_EQ(master->assign_order("acme", serial, unplaced).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_EQ(master->assign_order("acme", serial, make_order("placed", 0, {"a", "b"})).decision,
            OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(log.wait_for("order_complete", "acme/" + serial));
  vehicle->stop();
  std::vector<std::string> completed, rejected;
  for (const auto& e : log.events()) {
    if (e.name == "order_complete") completed.push_back(e.detail);
    if (e.name == "order_rejected") rejected.push_back(e.detail);
  }
  EXPECT_EQ(completed, std::vector<std::string>{"placed"});
  EXPECT_EQ(rejected, std::vector<std::string>{"unplaced:navigationError"});
}

}  // namespace
}  // namespace kestrun::master::test
