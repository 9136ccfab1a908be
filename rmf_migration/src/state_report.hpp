#pragma once
// What a RobotState means to the vehicle-side state manager; shared by seeding a new robot and
// RobotUpdateHandle::update.

#include "client_library.hpp"
#include "kestrun/rmf_migration/robot_state.hpp"

namespace kestrun::rmf_migration {

// Sets the position (x, y, yaw on the state's map) and replaces the battery block whole: the
// charge in percent, nothing else known.
inline void report_state(kestrun::client::adapter::StateManager& state_manager, const RobotState& state) {
  const auto position = state.position();
  state_manager.set_position(position[0], position[1], position[2], state.map());
  kestrun::types::BatteryState battery{};
  battery.battery_charge = 100.0 * state.battery_state_of_charge();
  state_manager.set_battery_state(battery);
}

}  // namespace kestrun::rmf_migration
