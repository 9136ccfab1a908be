#pragma once
// A master test with a real vehicle: a client adapter of the vehicle-side libraries, whose
// program reports every request done at once (or, where a test needs a busy vehicle, never
// ends a drive), and which records the nodes it drives to and the actions it runs. Its client
// is a VehicleLink, which a test may make lose an order or hold the vehicle back.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrun/client/adapter/adapter.hpp"
#include "kestrun/execution/protocol_adapter.hpp"
#include "master_fixture.hpp"
#include "vehicle_link.hpp"

namespace kestrun::master::test {

using client::adapter::ActionExecution;
using client::adapter::ActionRequest;
using client::adapter::Adapter;
using client::adapter::EdgeRequest;
using client::adapter::NodeRequest;
using client::adapter::OrderExecution;

class RealVehicleTest : public MasterTest {
 protected:
  // A started vehicle, onboarded and reporting; with `drive` false its navigation never ends.
  void start_vehicle(bool drive = true) {
    serial = unique_name("real");
    master->onboard_agv("acme", serial, 10, true);
    link = std::make_shared<VehicleLink>(
        transport::create_default_client_shared(broker().address(), "vehicle-" + serial));
    vehicle_client = link;
    vehicle =
        Adapter::make(execution::ProtocolAdapter::make(vehicle_client, "uagv", "2.0.0", "acme", serial));
    vehicle->state_manager()->initialize_position(0.0, 0.0, 0.0, "map");
    vehicle->on_navigate(
        [this, drive](NodeRequest node, std::optional<EdgeRequest>, std::shared_ptr<OrderExecution> run) {
          {
            std::lock_guard lock(mutex);
            driven_to.push_back(node.node_id());
          }
          if (drive) {
            run->report_success();
          } else {
            std::lock_guard lock(mutex);
            held.push_back(std::move(run));
          }
        });
    vehicle->on_action([this](ActionRequest request, std::shared_ptr<ActionExecution> run) {
      {
        std::lock_guard lock(mutex);
        actions_run.push_back(request.action_id());
      }
      run->report_success();
    });
    vehicle->start();
    record = master->get_agv("acme", serial);
    ASSERT_TRUE(kestrun::testing::eventually([&] { return record->get_operational_state() == AGVState::AVAILABLE; }));
  }

  void TearDown() override {
    if (vehicle) vehicle->stop();
    MasterTest::TearDown();
  }

  // The ids of the actions the vehicle ran, in order.
  std::vector<std::string> actions() {
    std::lock_guard lock(mutex);
    return actions_run;
  }

  // The nodes the vehicle was sent to drive to, in order.
  std::vector<std::string> nodes_driven_to() {
    std::lock_guard lock(mutex);
    return driven_to;
  }

  // Ends the drives the vehicle holds (started with `drive` false); returns how many.
  std::size_t end_held_drives() {
    std::vector<std::shared_ptr<OrderExecution>> runs;
    {
      std::lock_guard lock(mutex);
      runs.swap(held);
    }
    for (const auto& run : runs) run->report_success();
    return runs.size();
  }

  OrderAssignmentResult assign(const types::Order& order) {
    return master->assign_order("acme", serial, order);
  }

  std::string serial;
  std::shared_ptr<VehicleLink> link;
  std::shared_ptr<transport::MqttClientInterface> vehicle_client;
  std::shared_ptr<Adapter> vehicle;
  std::shared_ptr<AGV> record;
  std::mutex mutex;
  std::vector<std::shared_ptr<OrderExecution>> held;
  std::vector<std::string> actions_run;
  std::vector<std::string> driven_to;
};

}  // namespace kestrun::master::test
