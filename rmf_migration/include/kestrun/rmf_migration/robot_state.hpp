#pragma once
// A robot's position and charge as the fleet adapter reports them.

#include <array>
#include <string>
#include <utility>

namespace kestrun::rmf_migration {

class RobotState {
 public:
  // `position` is x, y and heading (yaw) on `map`; `battery_soc` the charge as a fraction (0.5
  // is half full).
  RobotState(std::string map, std::array<double, 3> position, double battery_soc)
      : map_(std::move(map)), position_(position), battery_soc_(battery_soc) {}

  const std::string& map() const { return map_; }
  void set_map(std::string map) { map_ = std::move(map); }

  std::array<double, 3> position() const { return position_; }
  void set_position(std::array<double, 3> position) { position_ = position; }

  double battery_state_of_charge() const { return battery_soc_; }
  void set_battery_state_of_charge(double battery_soc) { battery_soc_ = battery_soc; }

 private:
  std::string map_;
  std::array<double, 3> position_;
  double battery_soc_;
};

}  // namespace kestrun::rmf_migration
