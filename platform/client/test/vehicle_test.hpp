#pragma once
// A test with one vehicle and its master, started; every message the vehicle wrote is checked
// against the published schemas when the test ends.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.hpp"

namespace kestrun::client::adapter::test {

class VehicleTest : public ::testing::Test {
 protected:
  // Starts a vehicle named after the test; with `answer_at_once` its program reports every
  // request successful at once.
  void open(bool answer_at_once, bool with_localize = true) {
    const std::string serial =
        std::string("v-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    master = std::make_unique<Master>(serial);
    vehicle = make_vehicle(serial);
    program.attach(*vehicle, answer_at_once, with_localize);
    vehicle->start();
    ASSERT_TRUE(master->await_state([](const types::State&) { return true; })) << "no State after start";
  }

  // Sends `order` and waits for the State that shows it taken.
  types::State send_and_await(const types::Order& order) {
    master->send(order);
    auto state = master->await_state([&](const types::State& s) {
      return s.order_id == order.order_id && s.order_update_id == order.order_update_id;
    });
    EXPECT_TRUE(state) << "order " << order.order_id << " not taken";
    return state.value_or(types::State{});
  }

  void TearDown() override {
    if (vehicle) vehicle->stop();
    if (master) {
      EXPECT_TRUE(eventually([&] {
        const auto connections = master->log().of_type("connection");
        return !connections.empty() && json::parse(connections.back()).at("connectionState") == "OFFLINE";
      })) << "no OFFLINE after stop";
      master->log().expect_schema_valid();
    }
  }

  Program program;
  std::unique_ptr<Master> master;
  std::shared_ptr<Adapter> vehicle;
};

}  // namespace kestrun::client::adapter::test
