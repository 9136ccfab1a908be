// The broker connection: losing and regaining it, what waits meanwhile, and a master that
// disconnects and connects again.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using namespace std::chrono_literals;

// A broker of this test's own, since the test restarts it.
class BrokerRestartTest : public MasterTest {
 protected:
  // own_broker belongs to the derived class and is built after the MasterTest part, so broker()
  // can be used from SetUp on but not in the base constructor.
  kestrun::testing::Broker& broker() override { return own_broker; }
  kestrun::testing::Broker own_broker;
};

// Follows one outage from start to end: order a is under way when the broker stops, more work is
// assigned meanwhile, and after the restart each item goes out as soon as the vehicle can take it.
TEST_F(BrokerRestartTest, QueuesWhileTheBrokerIsDownAndSendsOnReconnect) {
  // The vehicle speaks through the master's client, so both come back at once.
  const std::string serial = unique_name("agv");
  // Room for two, and a full queue refuses new work and drops nothing, which the third instant
  // action below relies on.
  master->onboard_agv("acme", serial, 2, false);
  FakeVehicle vehicle(client, "acme", serial);
  go_online(vehicle);
  report(vehicle, ready_state());
  const auto base = make_order("a", 0, {"n1", "n2"});
  ASSERT_EQ(assign(vehicle, base).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(eventually([&] { return vehicle.order_count() == 1; }));
  // Shows the master that a/0 has arrived. Its update then need not wait for the base and can
  // leave right after the reconnect.
  report(vehicle, driving_state(base));
  EXPECT_FALSE(master->get_broker_status().last_disconnect_at.has_value());

  const auto before = std::chrono::system_clock::now();
  own_broker.stop();
  ASSERT_TRUE(log.wait_for("broker_disconnected", ""));
  auto status = master->get_broker_status();
  EXPECT_FALSE(status.connected);
  EXPECT_FALSE(master->is_connected());
  ASSERT_TRUE(status.last_disconnect_at.has_value());
  // Together with the empty value checked before the stop, this ties the time to this outage.
  EXPECT_GE(*status.last_disconnect_at, before - 1s);
  EXPECT_EQ(status.reconnect_count, 0u);

  EXPECT_EQ(assign(vehicle, make_update(base, 1, {"n3"})).decision, OrderAssignmentDecision::STITCH_QUEUED);
  EXPECT_EQ(assign(vehicle, make_order("b", 0, {"n3", "n4"})).decision, OrderAssignmentDecision::ASSIGNED);
  // A direct publish has no queue to fall back on: it fails, and c appears neither in the count
  // below nor among the orders received.
  EXPECT_FALSE(master->publish_order("acme", serial, make_order("c", 0, {"n1"})));
  using IA = InstantActionDecision;
  EXPECT_EQ(assign(vehicle, instant_actions({instant_action("startPause", "p1")})).decision, IA::ASSIGNED);
  EXPECT_EQ(assign(vehicle, instant_actions({instant_action("stopPause", "p2")})).decision, IA::ASSIGNED);
  // p1 and p2 fill the queue of two, so p3 is refused with an error that bears the decision's
  // name.
  const auto full = assign(vehicle, instant_actions({instant_action("startPause", "p3")}));
  EXPECT_EQ(full.decision, IA::AGV_QUEUE_FULL);
  ASSERT_EQ(full.errors.size(), 1u);
  EXPECT_EQ(full.errors[0].error_type, "AGV_QUEUE_FULL");
  const auto agv_record = agv(vehicle);
  // The two are a/1 and b.
  EXPECT_EQ(agv_record->get_pending_order_count(), 2u);
  EXPECT_EQ(agv_record->get_pending_instant_actions_count(), 2u);

  own_broker.restart();
  ASSERT_TRUE(log.wait_for("broker_reconnected", ""));
  status = master->get_broker_status();
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.reconnect_count, 1u);
  // The instant actions and the update of the sent order go out; b waits for the vehicle.
  ASSERT_TRUE(eventually([&] { return vehicle.instant_actions_count() == 2 && vehicle.order_count() == 2; }));
  EXPECT_EQ(vehicle.orders()[1].order_id, "a");
  EXPECT_EQ(vehicle.orders()[1].order_update_id, 1u);
  // Only b is left: the vehicle has not finished a, and a new order waits for that while an update
  // does not.
  EXPECT_EQ(agv_record->get_pending_order_count(), 1u);
  EXPECT_EQ(agv_record->get_pending_instant_actions_count(), 0u);

  // Finishing a/1 frees the vehicle, so b follows as the third order after a/0 and a/1.
  auto done = finished_state(vehicle.orders()[1]);
  report(vehicle, done);
  ASSERT_TRUE(eventually([&] { return vehicle.order_count() == 3; }));
  EXPECT_EQ(vehicle.orders()[2].order_id, "b");
  EXPECT_EQ(log.count("broker_disconnected"), 1u);
  EXPECT_EQ(log.count("broker_reconnected"), 1u);
}

// A deliberate disconnect keeps the vehicle onboarded and its queue open: the order assigned in
// between is accepted, counted as pending and sent after the next connect.
TEST_F(MasterTest, DisconnectKeepsQueuesForTheNextConnect) {
  auto vehicle = ready_vehicle();
  master->disconnect();
  EXPECT_FALSE(master->is_connected());
  EXPECT_EQ(assign(*vehicle, make_order("o1", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  EXPECT_EQ(agv(*vehicle)->get_pending_order_count(), 1u);
  master->connect();
  EXPECT_TRUE(master->is_connected());
  ASSERT_TRUE(eventually([&] { return vehicle->order_count() == 1; }));
  // Subscribed again, once: each State gives one event.
  log.clear();
  report(*vehicle, driving_state(vehicle->orders()[0]));
  report(*vehicle, driving_state(vehicle->orders()[0]));
  ASSERT_TRUE(log.wait_for("state", id(*vehicle), 2));
  EXPECT_EQ(log.count("state", id(*vehicle)), 2u);
}

// The events are counted right after disconnect() returns, with no waiting, so the test passes
// only if disconnect() has let the queued handlers finish.
TEST_F(MasterTest, DisconnectDeliversQueuedEventsFirst) {
  auto vehicle = ready_vehicle();
  for (int i = 0; i < 20; ++i) vehicle->state(ready_state());
  ASSERT_TRUE(eventually([&] {
    const auto last = agv(*vehicle)->get_last_state();
    // Header ids count from 0: the State from ready_vehicle has 0 and the twenty sent here have 1
    // to 20. This waits until the master has taken them all in, not until the handlers have run.
    return last && last->header.header_id == 20;
  }));
  master->disconnect();
  // Twenty States from the loop and one from ready_vehicle.
  EXPECT_EQ(log.count("state", id(*vehicle)), 21u);
  master->disconnect();  // again: nothing
}

// If disconnect() waited for running handlers here as well, it would wait for the very one that
// called it and never return. The flag is set after the call and so proves that it came back.
TEST_F(MasterTest, DisconnectFromInsideAHandlerDoesNotWaitForItself) {
  std::atomic<bool> returned{false};
  master->on_state([&](const std::string&, const types::State&) {
    master->disconnect();
    returned = true;
  });
  auto vehicle = onboarded_vehicle();
  go_online(*vehicle);
  vehicle->state(ready_state());
  ASSERT_TRUE(eventually([&] { return returned.load(); }));
  EXPECT_FALSE(master->is_connected());
}

TEST(MasterLifetime, AFailedConnectLeavesTheMasterStopped) {
  std::string address;
  {
    // The broker lives only in this block: it supplies an address at which nothing listens once
    // the block ends.
    kestrun::testing::Broker stopped;
    address = stopped.address();
  }
  auto master = VDA5050Master::make(transport::create_default_client_shared(address, unique_name("master")));
  // Onboarding works before any connection, so only connect() is expected to throw.
  master->onboard_agv("acme", "s1", 10, true);
  EXPECT_THROW(master->connect(), std::runtime_error);
  EXPECT_FALSE(master->is_connected());
  EXPECT_FALSE(master->get_broker_status().connected);
  master->disconnect();  // nothing to stop
}

// The master is destroyed while connected and with a handler set, without a disconnect() first.
// The test keeps its own pointer to the client, which therefore outlives the master and is closed
// separately.
TEST(MasterLifetime, DestroyingAConnectedMasterDoesNotWait) {
  auto client = transport::create_default_client_shared(kestrun::testing::shared_broker().address(),
                                                        unique_name("master"));
  auto master = VDA5050Master::make(client);
  master->connect();
  master->on_state([](const std::string&, const types::State&) {});
  master.reset();
  client->disconnect();
}

}  // namespace
}  // namespace kestrun::master::test
