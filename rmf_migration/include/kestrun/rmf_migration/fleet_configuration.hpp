#pragma once
// The settings of one fleet: where its robots' MQTT broker is and how their client ids begin,
// plus values kept for the fleet adapter's own use.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrun/rmf_migration/robot_configuration.hpp"

namespace kestrun::rmf_migration {

class FleetConfiguration {
 public:
  FleetConfiguration(std::string fleet_name, std::string broker_uri, std::string client_id_prefix,
                     std::int32_t update_interval = 30)
      : fleet_name_(std::move(fleet_name)),
        broker_uri_(std::move(broker_uri)),
        client_id_prefix_(std::move(client_id_prefix)),
        update_interval_(update_interval) {}

  // Kept only.
  const std::string& fleet_name() const { return fleet_name_; }
  void set_fleet_name(std::string fleet_name) { fleet_name_ = std::move(fleet_name); }
  // The broker of every robot of the fleet (see transport::create_default_client_unique).
  const std::string& broker_uri() const { return broker_uri_; }
  void set_broker_uri(std::string broker_uri) { broker_uri_ = std::move(broker_uri); }
  // A robot named N gets the MQTT client id "<prefix>_N".
  const std::string& client_id_prefix() const { return client_id_prefix_; }
  void set_client_id_prefix(std::string prefix) { client_id_prefix_ = std::move(prefix); }
  // Kept only.
  std::int32_t update_interval() const { return update_interval_; }
  void set_update_interval(std::int32_t update_interval) { update_interval_ = update_interval; }

  // Configurations kept by robot name for the fleet adapter; adding a robot does not read them.
  // The names in the map's iteration order, which is not the order of insertion.
  std::vector<std::string> known_robots() const;
  // Stores `configuration` under `name`, replacing an entry of that name.
  void add_known_robot_configuration(std::string name, RobotConfiguration configuration);
  // A copy of the configuration stored under `name`, if any.
  std::optional<RobotConfiguration> get_known_robot_configuration(const std::string& name) const;

 private:
  std::string fleet_name_;
  std::string broker_uri_;
  std::string client_id_prefix_;
  std::unordered_map<std::string, RobotConfiguration> known_robot_configurations_;
  std::int32_t update_interval_;
};

}  // namespace kestrun::rmf_migration
