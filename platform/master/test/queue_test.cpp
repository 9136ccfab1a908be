// The per-vehicle queues: cancelling, and the orders and instant actions set aside when a vehicle
// leaves automatic mode, with resume and discard.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "kestrun/testing/forwarding_client.hpp"
#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using Decision = OrderAssignmentDecision;
using Counts = std::pair<std::size_t, std::size_t>;

class QueueTest : public MasterTest {
 protected:
  // A vehicle busy with `running`, with o1 and o2 queued behind it.
  void SetUp() override {
    MasterTest::SetUp();
    vehicle = ready_vehicle_with(driving_state(running));
    for (const char* id : {"o1", "o2"})
      ASSERT_EQ(assign(*vehicle, make_order(id, 0, {"y", "z"})).decision, Decision::ASSIGNED);
    ASSERT_EQ(agv(*vehicle)->get_pending_order_count(), 2u);
  }

  // The vehicle switches to manual mode while still on its order.
  void leave_automatic_mode() {
    auto manual = driving_state(running);
    manual.operating_mode = types::OperatingMode::MANUAL;
    report(*vehicle, manual);
    ASSERT_TRUE(log.wait_for("mode_changed", id(*vehicle)));
  }

  Counts resume() {
    return master->resume_mode_cancelled_queue(vehicle->manufacturer(), vehicle->serial_number());
  }
  Counts discard() {
    return master->discard_mode_cancelled_queue(vehicle->manufacturer(), vehicle->serial_number());
  }

  const types::Order running = make_order("running", 0, {"x", "y"});
  std::unique_ptr<FakeVehicle> vehicle;
};

TEST_F(QueueTest, CancelledOrdersNeverGo) {
  master->cancel_pending_orders(vehicle->manufacturer(), vehicle->serial_number());
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 0u);
  report(*vehicle, finished_state(running));
  ASSERT_EQ(assign(*vehicle, make_order("o3", 0, {"y", "z"})).decision, Decision::ASSIGNED);
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  EXPECT_EQ(vehicle->orders()[0].order_id, "o3");
}

TEST_F(QueueTest, LeavingAutomaticModeSetsTheQueueAsideUntilResumed) {
  leave_automatic_mode();
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 0u);
  EXPECT_EQ(assign(*vehicle, make_order("o3", 0, {"y", "z"})).decision, Decision::AGV_MODE_NOT_AUTO);

  // Automatic again and idle: nothing set aside goes out by itself.
  report(*vehicle, finished_state(running));
  const auto fresh = make_order("fresh", 0, {"y", "z"});
  ASSERT_EQ(assign(*vehicle, fresh).decision, Decision::ASSIGNED);
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));

  EXPECT_EQ(resume(), Counts(2, 0));
  EXPECT_EQ(resume(), Counts(0, 0));
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 2u);  // behind "fresh", which is not yet seen
  report(*vehicle, finished_state(vehicle->orders()[0]));
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 2; }));
  EXPECT_EQ(vehicle->orders()[1].order_id, "o1");
}

TEST_F(QueueTest, ResumedOrdersGoBeforeThoseQueuedSince) {
  leave_automatic_mode();
  report(*vehicle, driving_state(running));  // automatic again, still busy
  ASSERT_EQ(assign(*vehicle, make_order("o3", 0, {"y", "z"})).decision, Decision::ASSIGNED);
  EXPECT_EQ(resume(), Counts(2, 0));
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 3u);
  report(*vehicle, finished_state(running));
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  EXPECT_EQ(vehicle->orders()[0].order_id, "o1");
}

TEST_F(QueueTest, DiscardDropsWhatWasSetAside) {
  leave_automatic_mode();
  EXPECT_EQ(discard(), Counts(2, 0));
  EXPECT_EQ(discard(), Counts(0, 0));
  EXPECT_EQ(resume(), Counts(0, 0));
  report(*vehicle, finished_state(running));
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 0u);
  // The orders set aside are forgotten: o1 may be assigned again.
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"y", "z"})).decision, Decision::ASSIGNED);
}

// The master's client, which can be made to refuse instant actions as a dropped connection
// would: so instant actions wait in the queue while States still arrive.
class RefusingClient : public kestrun::testing::ForwardingClient {
 public:
  using ForwardingClient::ForwardingClient;

  std::atomic<bool> refuse_instant_actions{false};

  void publish(const std::string& topic, const std::string& message, int qos, bool retain) override {
    if (refuse_instant_actions && topic.ends_with("/instantActions"))
      throw std::runtime_error("refused for the test");
    ForwardingClient::publish(topic, message, qos, retain);
  }

};

// A busy vehicle with an order and an instant action queued as it leaves automatic mode.
class SetAsideInstantActionsTest : public MasterTest {
 protected:
  void SetUp() override {
    // As MasterTest sets up, over a client that can refuse.
    refusing = std::make_shared<RefusingClient>(
        transport::create_default_client_shared(broker().address(), unique_name("master")));
    client = refusing;
    master = VDA5050Master::make(client);
    log.attach(*master);
    master->connect();

    vehicle = ready_vehicle_with(driving_state(running));
    ASSERT_EQ(assign(*vehicle, make_order("o1", 0, {"y", "z"})).decision, Decision::ASSIGNED);
    refusing->refuse_instant_actions = true;
    ::testing::internal::CaptureStderr();  // the refused sends are reported
    const auto decision = assign(*vehicle, instant_actions({instant_action("pick", "i1")})).decision;
    const auto queued = agv(*vehicle)->get_pending_instant_actions_count();
    auto manual = driving_state(running);
    manual.operating_mode = types::OperatingMode::MANUAL;
    vehicle->state(manual);
    const bool left = log.wait_for("mode_changed", id(*vehicle));
    const std::string reports = ::testing::internal::GetCapturedStderr();
    refusing->refuse_instant_actions = false;
    ASSERT_EQ(decision, InstantActionDecision::ASSIGNED);
    ASSERT_EQ(queued, 1u);
    ASSERT_TRUE(left);
    EXPECT_NE(reports.find("cannot send instant actions"), std::string::npos) << reports;
    EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 0u);
    EXPECT_EQ(agv(*vehicle)->get_pending_instant_actions_count(), 0u);
    report(*vehicle, driving_state(running));  // automatic again
  }

  const types::Order running = make_order("running", 0, {"x", "y"});
  std::shared_ptr<RefusingClient> refusing;
  std::unique_ptr<FakeVehicle> vehicle;
};

TEST_F(SetAsideInstantActionsTest, AreResumedWithTheOrders) {
  EXPECT_EQ(master->resume_mode_cancelled_queue(vehicle->manufacturer(), vehicle->serial_number()),
            Counts(1, 1));
  ASSERT_TRUE(eventually([&] { return vehicle->instant_actions_count() == 1; }));
  EXPECT_EQ(vehicle->instant_actions()[0].actions.at(0).action_id, "i1");
}

TEST_F(SetAsideInstantActionsTest, AreDiscardedWithTheOrders) {
  EXPECT_EQ(master->discard_mode_cancelled_queue(vehicle->manufacturer(), vehicle->serial_number()),
            Counts(1, 1));
  EXPECT_EQ(master->resume_mode_cancelled_queue(vehicle->manufacturer(), vehicle->serial_number()),
            Counts(0, 0));
  // The discarded id is free again.
  EXPECT_EQ(assign(*vehicle, instant_actions({instant_action("pick", "i1")})).decision,
            InstantActionDecision::ASSIGNED);
}

TEST_F(MasterTest, QueuesOfUnknownVehiclesAreEmpty) {
  EXPECT_EQ(master->resume_mode_cancelled_queue("acme", "nobody"), Counts(0, 0));
  EXPECT_EQ(master->discard_mode_cancelled_queue("acme", "nobody"), Counts(0, 0));
  master->cancel_pending_orders("acme", "nobody");
}

}  // namespace
}  // namespace kestrun::master::test
