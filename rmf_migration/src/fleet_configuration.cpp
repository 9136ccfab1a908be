/*
 * Stores robot configurations by name and hands them out as copies, so changing a returned one
 * does not alter what is stored.
 */
#include "kestrun/rmf_migration/fleet_configuration.hpp"

namespace kestrun::rmf_migration {

std::vector<std::string> FleetConfiguration::known_robots() const {
  std::vector<std::string> names;
  names.reserve(known_robot_configurations_.size());
  for (const auto& entry : known_robot_configurations_) names.push_back(entry.first);
  return names;
}

void FleetConfiguration::add_known_robot_configuration(std::string name, RobotConfiguration configuration) {
  // Overwrites an entry of the same name, where a plain insert would keep the old one: adding "r"
  // twice leaves the second configuration.
  known_robot_configurations_.insert_or_assign(std::move(name), std::move(configuration));
}

std::optional<RobotConfiguration> FleetConfiguration::get_known_robot_configuration(
    const std::string& name) const {
  const auto found = known_robot_configurations_.find(name);
  if (found == known_robot_configurations_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kestrun::rmf_migration
