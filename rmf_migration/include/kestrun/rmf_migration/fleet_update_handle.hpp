#pragma once
// One fleet of the migration adapter: adds robots, each wired to the fleet's MQTT broker
// through its own MQTT client, protocol adapter and vehicle-side client adapter, and numbers
// the requests of all of its robots.
//
// Ownership: the fleet owns its robots' client adapters; each client adapter owns the request
// handlers registered with it. The handlers share the fleet's activity counter but not the
// fleet, so a robot kept by its RobotUpdateHandle goes on working after the fleet is gone.
//
// Threads: add_robot and the queries are not synchronised; one thread at a time (the Python
// binding calls them with the interpreter lock held). The handlers run on the client adapters'
// threads and touch nothing of the fleet but the counter, an atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrun/rmf_migration/fleet_configuration.hpp"
#include "kestrun/rmf_migration/robot_callbacks.hpp"
#include "kestrun/rmf_migration/robot_configuration.hpp"
#include "kestrun/rmf_migration/robot_state.hpp"
#include "kestrun/rmf_migration/robot_update_handle.hpp"

namespace kestrun::client::adapter {
class Adapter;
}

namespace kestrun::rmf_migration {

// Shared by a fleet and the request handlers of its robots. Values count up from 0 without
// gaps, one per request delivered to a callable.
using ActivityCounter = std::atomic<std::uint64_t>;

class FleetUpdateHandle {
 public:
  using ClientAdapter = kestrun::client::adapter::Adapter;

  explicit FleetUpdateHandle(FleetConfiguration configuration);
  FleetUpdateHandle(const FleetUpdateHandle&) = delete;
  FleetUpdateHandle& operator=(const FleetUpdateHandle&) = delete;

  // What add_robot did: the new robot's handle and the client adapter it replaced, if the name
  // was taken (the fleet no longer holds it).
  struct Added {
    std::shared_ptr<RobotUpdateHandle> robot;
    std::shared_ptr<ClientAdapter> replaced;
  };

  // Adds a robot under `name`: an MQTT client with id "<client_id_prefix>_<name>" for the
  // fleet's broker, a protocol adapter for the configuration's identity and a client adapter
  // over it, its position and battery seeded from `state`, its navigation and action handlers
  // (and the localization handler if `callbacks` has `localize`) registered. Starts nothing.
  // A robot of the same name is replaced and its client adapter stopped, so that two clients
  // never hold one client id. stop() waits for that adapter's running handler: a caller holding
  // a lock that handlers need uses install_robot and stops `replaced` after releasing it.
  // Throws what the client libraries throw (an invalid broker address, an invalid identity);
  // the fleet is then unchanged.
  std::shared_ptr<RobotUpdateHandle> add_robot(std::string name, RobotState state,
                                               RobotConfiguration configuration, RobotCallbacks callbacks);
  // add_robot without stopping the replaced client adapter, which is returned instead.
  Added install_robot(std::string name, RobotState state, RobotConfiguration configuration,
                      RobotCallbacks callbacks);

  const FleetConfiguration& configuration() const { return configuration_; }
  // The client adapters of the robots, in the map's iteration order.
  std::vector<std::shared_ptr<ClientAdapter>> client_adapters() const;
  std::size_t robot_count() const { return robots_.size(); }
  // The next identifier a request of this fleet will get.
  std::uint64_t next_activity_id() const { return next_activity_id_->load(); }

 private:
  FleetConfiguration configuration_;
  std::unordered_map<std::string, std::shared_ptr<ClientAdapter>> robots_;
  std::shared_ptr<ActivityCounter> next_activity_id_;
};

}  // namespace kestrun::rmf_migration
