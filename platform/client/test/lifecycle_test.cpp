// Starting and stopping, the State published each interval, on change and after a reconnection,
// and what the state manager's setters put into it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "recording_client.hpp"
#include "vehicle_test.hpp"

namespace kestrun::client::adapter::test {
namespace {

using namespace std::chrono_literals;

// The interval can be changed while the vehicle runs. Values of zero or below are refused, the
// largest possible one is accepted, and a shorter one cuts short a wait already begun.
TEST_F(VehicleTest, StateGoesOutEachIntervalWithoutChangesEachWithAVisualization) {
  open(true);
  EXPECT_THROW(vehicle->set_state_interval(0ms), std::invalid_argument);
  EXPECT_THROW(vehicle->set_state_interval(-5ms), std::invalid_argument);
  // Taken as a day, not added to the clock as it stands (that would overflow): the worker waits
  // for it after the State that shows the change.
  vehicle->set_state_interval(std::chrono::milliseconds::max());
  // A change makes the worker publish and then work out its next wait, this time from the huge
  // interval.
  vehicle->state_manager()->set_operating_mode(types::OperatingMode::MANUAL);
  ASSERT_TRUE(master->await_state(
      [](const types::State& s) { return s.operating_mode == types::OperatingMode::MANUAL; }));
  // Takes effect at once, though the worker waits out the default of 10 s.
  const std::size_t before = master->state_count();
  vehicle->set_state_interval(400ms);
  ASSERT_TRUE(eventually([&] { return master->state_count() >= before + 3; }));
  const auto states = master->states();
  // The first State after the change ended an older wait, so its gap is left out. With before = 2,
  // the gaps from State 2 to 3 and from 3 to 4 are measured.
  for (std::size_t i = before + 1; i < before + 3; ++i) {
    const auto gap = states[i].header.timestamp - states[i - 1].header.timestamp;
    // The bounds leave 50 ms below the 400 ms interval for timing jitter, and more above it for a
    // slow machine.
    EXPECT_GE(gap, 350ms) << i;
    EXPECT_LE(gap, 1000ms) << i;
    // Consecutive header ids show that no State in between was lost.
    EXPECT_EQ(states[i].header.header_id, states[i - 1].header.header_id + 1);
  }
  EXPECT_TRUE(eventually([&] { return master->log().of_type("visualization").size() >= before + 3; }));
  const auto connections = master->log().of_type("connection");
  ASSERT_FALSE(connections.empty());
  EXPECT_EQ(json::parse(connections.front()).at("connectionState"), "ONLINE");
}

// States published while the broker was away are lost: once the client is back, the State goes
// out at once, not after an interval that may be long.
TEST(AdapterLifecycle, AReconnectedVehicleSendsItsStateAtOnce) {
  // This client records what is published in memory, so the test can drop and restore the
  // connection whenever it likes.
  auto client = std::make_shared<kestrun::test::RecordingClient>();
  auto vehicle = Adapter::make(execution::ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", "back"));
  // With an hour between States, a second one within the test's waiting time can only come from
  // the reconnection.
  vehicle->set_state_interval(std::chrono::hours(1));
  // Collects the payloads published on one of this vehicle's topics, parsed and in the order they
  // were sent.
  const auto of_topic = [&](const std::string& name) {
    std::vector<json> found;
    for (const auto& message : client->published()) {
      if (message.topic == "uagv/v2/acme/back/" + name) found.push_back(json::parse(message.message));
    }
    return found;
  };
  vehicle->start();
  ASSERT_TRUE(eventually([&] { return of_topic("state").size() == 1; }));
  client->drop_and_reconnect();
  ASSERT_TRUE(eventually([&] { return of_topic("state").size() == 2; }));
  // The header count goes on across the reconnection and does not start anew.
  EXPECT_EQ(of_topic("state")[1].at("headerId"), of_topic("state")[0].at("headerId").get<int>() + 1);
  const auto connections = of_topic("connection");
  // ONLINE is published at the start and again after the reconnection.
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[1].at("connectionState"), "ONLINE");
  vehicle->stop();
}

// Sets every kind of value once, checks it in a State, then clears some of them again. Entries the
// vehicle adds itself are kept apart from those of the order, so clearing the one leaves the
// other.
TEST_F(VehicleTest, StateManagerValuesAppearInTheState) {
  open(true);
  auto manager = vehicle->state_manager();
  EXPECT_EQ(manager, vehicle->state_manager());

  manager->set_position(1.5, 2.5, 0.5, "hall");
  manager->set_velocity(types::Velocity{0.3, 0.0, 0.1});
  manager->set_battery_state(types::BatteryState{87.5, 24.1, 90, true, 1200});
  manager->set_operating_mode(types::OperatingMode::SEMIAUTOMATIC);
  manager->set_safety_state(types::SafetyState{types::EStop::AUTOACK, true});
  manager->set_new_base_request(true);
  manager->set_distance_since_last_node(4.25);
  manager->add_error(types::Error{"lowBattery", std::nullopt, "charge soon", types::ErrorLevel::WARNING});
  manager->add_information(types::Info{"mode", std::nullopt, "testing", types::InfoLevel::INFO});
  manager->add_action_state(
      types::ActionState{"own-1", "blink", std::nullopt, types::ActionStatus::RUNNING, std::nullopt});
  // The setters may be spread over several States. The action entry is set last, so a State that
  // shows it also holds the errors and information added after the distance.
  auto state = master->await_state(
      [](const types::State& s) { return s.distance_since_last_node == 4.25 && !s.action_states.empty(); });
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->agv_position);
  EXPECT_TRUE(state->agv_position->position_initialized);
  EXPECT_EQ(state->agv_position->x, 1.5);
  EXPECT_EQ(state->agv_position->map_id, "hall");
  EXPECT_EQ(state->velocity, (types::Velocity{0.3, 0.0, 0.1}));
  EXPECT_EQ(state->battery_state.battery_charge, 87.5);
  EXPECT_EQ(state->operating_mode, types::OperatingMode::SEMIAUTOMATIC);
  EXPECT_EQ(state->safety_state.e_stop, types::EStop::AUTOACK);
  EXPECT_EQ(state->new_base_request, true);
  ASSERT_EQ(state->errors.size(), 1u);
  ASSERT_TRUE(state->information);
  EXPECT_EQ(state->action_states.at(0).action_id, "own-1");

  // The vehicle's own entries stand beside the order's.
  send_and_await(OrderBuilder("s1", 2, 2).node_action(0, "a0").build());
  state = master->await_state([](const types::State& s) { return s.last_node_id == "n1"; });
  ASSERT_TRUE(state);
  // The vehicle's own-1 and the order's a0.
  EXPECT_EQ(state->action_states.size(), 2u);

  manager->clear_errors();
  manager->remove_information();
  manager->clear_action_states();
  manager->set_velocity(types::Velocity{});  // nothing known: no velocity at all
  // Set last and awaited below, so the State that shows MANUAL also shows the four removals before
  // it.
  manager->set_operating_mode(types::OperatingMode::MANUAL);
  state = master->await_state(
      [](const types::State& s) { return s.operating_mode == types::OperatingMode::MANUAL; });
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->errors.empty());
  // With its entries gone, the information field is absent and not an empty list.
  EXPECT_FALSE(state->information);
  EXPECT_FALSE(state->velocity);
  EXPECT_EQ(state->action_states.size(), 1u);  // the order's a0
  // The position was not cleared, and the visualization carries it as well.
  const auto visualization = json::parse(master->log().of_type("visualization").back());
  EXPECT_EQ(visualization.at("agvPosition").at("x"), 1.5);
}

// A velocity with a single known component still counts as known, unlike the empty one, which is
// left out of the State altogether.
TEST_F(VehicleTest, AVelocityOfOneComponentAppearsInTheState) {
  open(true);
  auto manager = vehicle->state_manager();
  // Driving straight, sideways, and turning in place.
  for (const types::Velocity& velocity :
       {types::Velocity{0.5, std::nullopt, std::nullopt}, types::Velocity{std::nullopt, -0.25, std::nullopt},
        types::Velocity{std::nullopt, std::nullopt, 0.75}}) {
    // Each round sets a different velocity, so a State from an earlier round cannot satisfy the
    // wait.
    manager->set_velocity(velocity);
    EXPECT_TRUE(master->await_state([&](const types::State& s) { return s.velocity == velocity; }))
        << "vx " << velocity.vx.value_or(0) << ", vy " << velocity.vy.value_or(0) << ", omega "
        << velocity.omega.value_or(0);
  }
}

// Changes made in quick succession are gathered into few messages, yet the last value must still
// go out.
TEST_F(VehicleTest, ChangesCloseTogetherLeaveAsFewStates) {
  open(true);
  auto manager = vehicle->state_manager();
  const std::size_t before = master->state_count();
  for (int i = 1; i <= 200; ++i) manager->set_distance_since_last_node(i);
  ASSERT_TRUE(
      master->await_state([](const types::State& s) { return s.distance_since_last_node == 200.0; }, before));
  // One State for each change would make 200.
  EXPECT_LT(master->state_count() - before, 50u);
}

// Positions set by the vehicle are turned into map coordinates for the State, and node positions
// are turned the other way before the program gets them.
TEST_F(VehicleTest, TransformationMakesPosesAndNodesVehicleFrame) {
  open(true);
  // The vehicle's frame is the map's turned by a quarter and shifted by (10, 0).
  const auto transformation = Transformation::calibrate({10.0, 0.0, std::numbers::pi / 2}, {0.0, 0.0, 0.0});
  vehicle->state_manager()->set_transformation(transformation, "floor");
  vehicle->state_manager()->set_position(1.0, 0.0, 0.0, "floor");
  auto state = master->await_state([](const types::State& s) { return s.agv_position.has_value(); });
  ASSERT_TRUE(state);
  // (1, 0) turned by a quarter is (0, 1), and shifted by (10, 0) it becomes (10, 1). The heading 0
  // becomes a quarter turn.
  EXPECT_NEAR(state->agv_position->x, 10.0, 1e-12);
  EXPECT_NEAR(state->agv_position->y, 1.0, 1e-12);
  EXPECT_NEAR(state->agv_position->theta, std::numbers::pi / 2, 1e-12);

  send_and_await(OrderBuilder("t1", 2, 2).build());  // n1 at (1, 0.5, 0.25) in the map
  ASSERT_TRUE(eventually([&] { return program.navigation_count() == 1; }));
  const auto position = *program.navigation(0).node.node_position();
  // The way back takes off the shift, giving (-9, 0.5), then turns by a quarter in the other
  // direction, giving about (0.5, 9). The heading becomes 0.25 less a quarter turn.
  const Pose2D expected = transformation.to_agv_pose({1.0, 0.5, 0.25});
  EXPECT_NEAR(position.x, expected.x, 1e-12);
  EXPECT_NEAR(position.y, expected.y, 1e-12);
  EXPECT_NEAR(*position.theta, expected.theta, 1e-12);
  EXPECT_EQ(program.navigation(0).node.node().node_position->x, 1.0);  // the order's own stays
}

// Repeated or early calls must have no effect that the master can see. The connection messages
// show this: two real runs, each with one ONLINE and one OFFLINE, give four.
TEST(AdapterLifecycle, StopIsSafeBeforeStartTwiceAndFromTheDestructor) {
  EXPECT_THROW(Adapter::make(nullptr), std::invalid_argument);
  // Created before the vehicle, so it is there for the first connection message.
  Master master("v-lifecycle");
  {
    auto vehicle = make_vehicle("v-lifecycle");
    vehicle->stop();
    vehicle->start();
    vehicle->start();
    vehicle->stop();
    vehicle->stop();
    vehicle->start();  // again after a stop
  }                    // the destructor stops
  // The count is exact, so a second start or stop that published again would make this fail.
  ASSERT_TRUE(eventually([&] {
    const auto connections = master.log().of_type("connection");
    return connections.size() == 4 && json::parse(connections.back()).at("connectionState") == "OFFLINE";
  }));
  const auto connections = master.log().of_type("connection");
  EXPECT_EQ(json::parse(connections[0]).at("connectionState"), "ONLINE");
  EXPECT_EQ(json::parse(connections[1]).at("connectionState"), "OFFLINE");
  EXPECT_EQ(json::parse(connections[2]).at("connectionState"), "ONLINE");
  master.log().expect_schema_valid();
}

TEST(AdapterLifecycle, StartWithoutABrokerThrowsAndLeavesTheAdapterStopped) {
  std::string address;
  {
    // This broker lives only inside the block. Afterwards its address is well formed but nobody
    // answers there.
    kestrun::testing::Broker stopped;
    address = stopped.address();
  }
  auto vehicle = Adapter::make(
      execution::ProtocolAdapter::make(transport::create_default_client_shared(address, "v-no-broker"),
                                       "uagv", "2.0.0", "acme", "v-no-broker"));
  EXPECT_THROW(vehicle->start(), std::runtime_error);
  // A stop after a failed start must do no harm and must not prevent another attempt.
  vehicle->stop();
  EXPECT_THROW(vehicle->start(), std::runtime_error);  // tries again
}

// Calls stop first from the test's thread with a drive open, then from within an action handler,
// with a restart in between that keeps the handlers registered.
TEST(AdapterLifecycle, StopCancelsTheRunningRequestAndMayBeCalledFromAHandler) {
  Master master("v-stop-inside");
  auto vehicle = make_vehicle("v-stop-inside");
  // A promise can be set only once, so a second navigation would throw here. The one drive of l1
  // is all this test allows for.
  std::promise<std::shared_ptr<OrderExecution>> handed;
  vehicle->on_navigate([&](NodeRequest, std::optional<EdgeRequest>,
                           std::shared_ptr<OrderExecution> execution) { handed.set_value(execution); });
  std::promise<void> stopped;
  vehicle->on_action([&](ActionRequest, std::shared_ptr<ActionExecution> execution) {
    execution->report_success();
    vehicle->stop();  // from the worker itself: no self-join
    stopped.set_value();
  });
  vehicle->start();
  master.send(OrderBuilder("l1", 2, 2).build());
  // Waits until the drive has been handed over. The handler returned without a report, so the
  // request is still open when stop is called.
  auto execution = handed.get_future().get();
  vehicle->stop();
  EXPECT_FALSE(execution->okay());
  EXPECT_TRUE(execution->is_finished());

  vehicle->start();
  master.send(instant({instant_action("stop-me", "halt")}));
  // Should stop wait for the very thread it is called from, the promise would stay unset and this
  // wait would run out.
  ASSERT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(eventually([&] {
    const auto connections = master.log().of_type("connection");
    return connections.size() == 4 && json::parse(connections.back()).at("connectionState") == "OFFLINE";
  }));
  // The handlers refer to the promises, which are declared after the vehicle and would be
  // destroyed before it at the end of the scope. Resetting here lets the adapter go first.
  vehicle.reset();
}

// The handler blocks until the test releases it, and the test does so only after the adapter is
// destroyed. A destructor that waited for the handler would therefore hang forever.
TEST(AdapterLifecycle, DestructorDoesNotWaitForAHandlerThatIsStillRunning) {
  Master master("v-busy-handler");
  auto vehicle = make_vehicle("v-busy-handler");
  // The handler uses these by reference after the adapter is gone, so the test must not return
  // before the handler has finished with them.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false, left = false;
  vehicle->on_action([&](ActionRequest, std::shared_ptr<ActionExecution> execution) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting gives up the mutex, so the test can take it to set released.
    changed.wait(lock, [&] { return released; });
    execution->report_success();  // the adapter is gone by now: ignored
    left = true;
    changed.notify_all();
  });
  vehicle->start();
  master.send(instant({instant_action("slow", "wait")}));
  {
    std::unique_lock lock(mutex);
    // The adapter is destroyed only once the handler is known to be running; otherwise the case
    // might not arise at all.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return entered; }));
  }
  vehicle.reset();  // returns although the handler still runs (it may wait for what we hold)
  {
    std::unique_lock lock(mutex);
    released = true;
    changed.notify_all();
    // Holds the locals in place until the handler is past its last use of the flags.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return left; }));
  }
  // The worker ends by itself and says OFFLINE.
  EXPECT_TRUE(eventually([&] {
    const auto connections = master.log().of_type("connection");
    return !connections.empty() && json::parse(connections.back()).at("connectionState") == "OFFLINE";
  }));
}

}  // namespace
}  // namespace kestrun::client::adapter::test
