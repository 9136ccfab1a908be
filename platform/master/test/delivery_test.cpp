// Orders and instant actions that got lost on the way: the broker crashed or froze with them, or
// they went out before the vehicle had subscribed again. Each is sent again or reported.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "real_vehicle_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using namespace std::chrono_literals;

// A broker of this test's own, which it kills and freezes; a real vehicle, which says ONLINE
// again when it is back.
class LostDeliveryTest : public RealVehicleTest {
 protected:
  kestrun::testing::Broker& broker() override { return own_broker; }

  void SetUp() override {
    RealVehicleTest::SetUp();
    start_vehicle();
  }

  bool available() {
    return eventually([&] { return record->get_operational_state() == AGVState::AVAILABLE; }, 20s);
  }

  kestrun::testing::Broker own_broker;
};

// Killed while an order waits in the queue (the master's reconnection and the vehicle's race, so
// the order may go out before the vehicle has subscribed), or frozen while an order and an
// instant action are sent (they die with it): each reaches the vehicle once both are back.
TEST_F(LostDeliveryTest, OrdersAndInstantActionsSurviveABrokerKilledOrFrozen) {
  const std::string agv_id = "acme/" + serial;
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    const bool frozen = trial % 2 == 1;
    const std::string order_id = (frozen ? "frozen-" : "killed-") + std::to_string(trial);
    const std::string action_id = "pause-" + std::to_string(trial);
    const std::size_t reconnects = master->get_broker_status().reconnect_count;
    const auto assign_both = [&] {
      ASSERT_EQ(assign(make_order(order_id, 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
      ASSERT_EQ(
          master->assign_instant_actions("acme", serial, instant_actions({instant_action("pick", action_id)}))
              .decision,
          InstantActionDecision::ASSIGNED);
    };
    if (frozen) {
      own_broker.freeze();
      // The master cannot tell: both go out into the frozen broker.
      ASSERT_NO_FATAL_FAILURE(assign_both());
      own_broker.kill();
    } else {
      own_broker.kill();
      ASSERT_TRUE(log.wait_for("broker_disconnected", "", trial + 1));
      ASSERT_NO_FATAL_FAILURE(assign_both());
      EXPECT_EQ(record->get_pending_order_count(), 1u);
    }
    own_broker.restart();
    ASSERT_TRUE(eventually([&] { return master->get_broker_status().reconnect_count > reconnects; }, 20s));
    ASSERT_TRUE(eventually([&] { return log.count("order_complete", agv_id) == trial + 1u; }, 20s))
        << order_id << " never arrived";
    ASSERT_TRUE(eventually([&] { return actions().size() == trial + 1u; }, 20s));
    EXPECT_EQ(actions().back(), action_id);
    ASSERT_TRUE(available());
  }
  std::vector<std::string> completed;
  for (const auto& e : log.events()) {
    if (e.name == "order_complete") completed.push_back(e.detail);
  }
  EXPECT_EQ(completed, (std::vector<std::string>{"killed-0", "frozen-1", "killed-2", "frozen-3"}));
  EXPECT_EQ(actions(), (std::vector<std::string>{"pause-0", "pause-1", "pause-2", "pause-3"}));
  EXPECT_EQ(log.count("order_rejected"), 0u);
}

// How the base of a stitched update first fails to reach the vehicle.
struct BaseLoss {
  const char* name;
  bool broker_killed;  // else lost on a live link
};

// A/0 (s0 a1 a2) and its stitched update A/1 (a2 a3 a4), with A/0 lost on the way: the vehicle
// never ends a drive on its own, so that A/0 cannot end before A/1 has come.
class LostBaseTest : public RealVehicleTest, public ::testing::WithParamInterface<BaseLoss> {
 protected:
  kestrun::testing::Broker& broker() override { return own_broker; }

  void SetUp() override {
    RealVehicleTest::SetUp();
    start_vehicle(false);
    // States that lack the lost base come soon, so that it goes out again soon.
    vehicle->set_state_interval(250ms);
  }

  kestrun::testing::Broker own_broker;
};

// Killed while both wait in the queue, with the vehicle back only after the master has sent
// A/0; or lost on a live link right before A/1 is assigned. Either way the vehicle gets A/0
// before A/1 and drives every node of A, and A is complete only then.
TEST_P(LostBaseTest, OrderIsCompleteOnlyWhenDrivenWhole) {
  const std::string agv_id = "acme/" + serial;
  const auto base = make_order("A", 0, {"s0", "a1", "a2"});
  const auto update = make_update(base, 1, {"a3", "a4"});
  if (GetParam().broker_killed) {
    const std::size_t reconnects = master->get_broker_status().reconnect_count;
    link->hold();
    own_broker.kill();
    ASSERT_TRUE(log.wait_for("broker_disconnected", ""));
    ASSERT_EQ(assign(base).decision, OrderAssignmentDecision::ASSIGNED);
    ASSERT_EQ(assign(update).decision, OrderAssignmentDecision::STITCH_QUEUED);
    own_broker.restart();
    ASSERT_TRUE(eventually([&] { return master->get_broker_status().reconnect_count > reconnects; }, 20s));
    // The master is back and sent A/0, which the vehicle, still away, missed.
    ASSERT_TRUE(eventually([&] { return record->get_pending_order_count() < 2; }, 20s));
    link->release();
  } else {
    link->lose_next_order();
    ASSERT_EQ(assign(base).decision, OrderAssignmentDecision::ASSIGNED);
    ASSERT_EQ(assign(update).decision, OrderAssignmentDecision::ASSIGNED);
  }
  ASSERT_TRUE(eventually(
      [&] {
        const auto state = record->get_last_state();
        return state && state->order_id == "A" && state->order_update_id == 1;
      },
      20s));
  ASSERT_TRUE(eventually(
      [&] {
        end_held_drives();
        return log.count("order_complete", agv_id) + log.count("order_rejected", agv_id) > 0;
      },
      20s));
  EXPECT_EQ(nodes_driven_to(), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  EXPECT_EQ(log.count("order_complete", agv_id), 1u);
  EXPECT_EQ(log.count("order_rejected", agv_id), 0u);
}

INSTANTIATE_TEST_SUITE_P(Losses, LostBaseTest,
                         ::testing::Values(BaseLoss{"OnALiveLink", false},
                                           BaseLoss{"BrokerKilledVehicleHeldBack", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A vehicle that never shows what it was sent: each goes out again a bounded number of times and
// is then given up, the order with a rejection; the queue moves on.
TEST_F(MasterTest, WhatNoStateShowsIsSentAgainAFewTimesThenGivenUp) {
  auto vehicle = ready_vehicle();
  ASSERT_EQ(
      assign(*vehicle, instant_actions({instant_action("pick", "p1", types::BlockingType::HARD)})).decision,
      InstantActionDecision::ASSIGNED);
  const auto unseen = make_order("unseen", 0, {"a", "b"});
  ASSERT_EQ(assign(*vehicle, unseen).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_EQ(assign(*vehicle, make_order("next", 0, {"b", "c"})).decision, OrderAssignmentDecision::ASSIGNED);
  // An update of the unseen order waits for it, first in the queue, and goes with it.
  ASSERT_EQ(assign(*vehicle, make_update(unseen, 1, {"c"})).decision, OrderAssignmentDecision::ASSIGNED);
  EXPECT_EQ(
      assign(*vehicle, instant_actions({instant_action("drop", "p2", types::BlockingType::HARD)})).decision,
      InstantActionDecision::HARD_ACTION_BLOCKED);

  ::testing::internal::CaptureStderr();
  // The vehicle goes on reporting that it has no order and no action.
  ASSERT_TRUE(eventually(
      [&] {
        report(*vehicle, ready_state());
        return log.count("order_rejected", id(*vehicle)) > 0;
      },
      30s));
  const std::string output = ::testing::internal::GetCapturedStderr();
  const auto orders = vehicle->orders();
  ASSERT_GE(orders.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(orders[i].order_id, "unseen");
    EXPECT_EQ(orders[i].order_update_id, 0u);
    if (i > 0) {
      EXPECT_GT(orders[i].header.header_id, orders[i - 1].header.header_id);
    }
  }
  // Given up, it no longer keeps the vehicle busy: the next order goes out.
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 5; }));
  EXPECT_EQ(vehicle->orders()[4].order_id, "next");
  std::vector<std::string> rejected;
  for (const auto& e : log.events()) {
    if (e.name == "order_rejected") rejected.push_back(e.detail);
  }
  EXPECT_EQ(rejected, std::vector<std::string>{"unseen:orderNotSeen,orderDropped"});
  EXPECT_EQ(vehicle->order_count(), 5u);  // the update never went out

  EXPECT_EQ(vehicle->instant_actions_count(), 4u);
  EXPECT_NE(output.find("kestrun master: gave up instant action 'p1' for uagv/v2/acme/" +
                        vehicle->serial_number() + ": no State showed it after it was sent 4 times\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(
      assign(*vehicle, instant_actions({instant_action("drop", "p2", types::BlockingType::HARD)})).decision,
      InstantActionDecision::ASSIGNED);
  // The order given up may be assigned again.
  report(*vehicle, driving_state(vehicle->orders()[4]));
  EXPECT_EQ(assign(*vehicle, make_order("unseen", 0, {"c", "d"})).decision,
            OrderAssignmentDecision::ASSIGNED);
}

// A vehicle that comes back (a new ONLINE) gets at once what it was sent and has not shown.
TEST_F(MasterTest, VehicleSayingOnlineAgainGetsWhatItHasNotShown) {
  auto vehicle = ready_vehicle();
  ASSERT_EQ(assign(*vehicle, make_order("o1", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  report(*vehicle, ready_state());  // one State that lacks it is not enough
  vehicle->connection(types::ConnectionState::ONLINE);
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 2; }));
  EXPECT_EQ(vehicle->orders()[1].order_id, "o1");
  // Shown now: nothing more goes out.
  report(*vehicle, driving_state(vehicle->orders()[1]));
  vehicle->connection(types::ConnectionState::ONLINE);
  ASSERT_TRUE(log.wait_for("connection", id(*vehicle), 3));
  report(*vehicle, driving_state(vehicle->orders()[1]));
  EXPECT_EQ(vehicle->order_count(), 2u);
}

}  // namespace
}  // namespace kestrun::master::test
