#pragma once
// A master on the test program's private broker, with every event recorded, and vehicles
// played by bare default clients. Names are made from the running test's name, so retained
// messages of one test never reach another.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "event_log.hpp"
#include "fake_vehicle.hpp"
#include "kestrun/master/vda5050_master.hpp"
#include "kestrun/testing/broker.hpp"
#include "samples.hpp"

namespace kestrun::master::test {

// "<prefix>-<test name>-<n>" with only letters, digits, '-' and '_'.
std::string unique_name(const std::string& prefix);

class MasterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  virtual kestrun::testing::Broker& broker() { return kestrun::testing::shared_broker(); }

  // A vehicle onboarded with these queue settings; not yet online.
  std::unique_ptr<FakeVehicle> onboarded_vehicle(std::size_t max_queue_size = 10, bool drop_oldest = true);
  // Onboarded, ONLINE and reporting `state` (ready_state() by default), all seen by the master.
  std::unique_ptr<FakeVehicle> ready_vehicle(std::size_t max_queue_size = 10, bool drop_oldest = true);
  std::unique_ptr<FakeVehicle> ready_vehicle_with(const types::State& state, std::size_t max_queue_size = 10,
                                                  bool drop_oldest = true);

  // Publishes and waits until the master holds it.
  void go_online(FakeVehicle& vehicle);
  void report(FakeVehicle& vehicle, const types::State& state);
  void send_factsheet(FakeVehicle& vehicle, const types::Factsheet& sheet);

  std::shared_ptr<AGV> agv(const FakeVehicle& vehicle) const;
  std::string id(const FakeVehicle& vehicle) const {
    return vehicle.manufacturer() + "/" + vehicle.serial_number();
  }

  OrderAssignmentResult assign(const FakeVehicle& vehicle, const types::Order& order);
  InstantActionAssignmentResult assign(const FakeVehicle& vehicle, const types::InstantActions& actions);

  std::shared_ptr<transport::MqttClientInterface> client;
  std::shared_ptr<VDA5050Master> master;
  EventLog log;
};

}  // namespace kestrun::master::test
