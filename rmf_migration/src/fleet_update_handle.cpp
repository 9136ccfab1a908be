/*
 * Builds a robot's client adapter from the fleet's broker settings and the robot's identity, seeds
 * its state, attaches the request handlers and records it under its name. Adding a robot does not
 * start it; that is a separate step over the list from client_adapters(). The activity counter is
 * shared with the handlers of all robots, so ids run through the whole fleet and the counter
 * outlives this handle while a handler still holds it.
 */
#include "kestrun/rmf_migration/fleet_update_handle.hpp"

#include <fmt/format.h>

#include <utility>

#include "client_library.hpp"
#include "request_handlers.hpp"
#include "state_report.hpp"

namespace kestrun::rmf_migration {

FleetUpdateHandle::FleetUpdateHandle(FleetConfiguration configuration)
    : configuration_(std::move(configuration)), next_activity_id_(std::make_shared<ActivityCounter>(0)) {}

FleetUpdateHandle::Added FleetUpdateHandle::install_robot(std::string name, RobotState state,
                                                          RobotConfiguration configuration,
                                                          RobotCallbacks callbacks) {
  // Prefix "fleet" and name "r1" give "fleet_r1". A broker lets one client hold an id, so fleets
  // with the same prefix and broker need different robot names.
  const std::string client_id = fmt::format("{}_{}", configuration_.client_id_prefix(), name);
  std::shared_ptr<kestrun::transport::MqttClientInterface> client =
      kestrun::transport::create_default_client_unique(configuration_.broker_uri(), client_id);
  auto protocol = kestrun::execution::ProtocolAdapter::make(std::move(client), configuration.interface_name,
                                                            configuration.version, configuration.manufacturer,
                                                            configuration.serial_number);
  std::shared_ptr<ClientAdapter> adapter = ClientAdapter::make(std::move(protocol));

  // Seeded before the adapter is handed out, so a robot that is started without any update()
  // already has a position and charge to report.
  report_state(*adapter->state_manager(), state);

  const auto shared = std::make_shared<const RequestCallbacks>(callbacks);
  adapter->on_navigate(navigate_handler(next_activity_id_, shared));
  adapter->on_action(action_handler(next_activity_id_, shared));
  // Without a localize callback no handler is set, and initPosition then arrives at the action
  // handler like other actions.
  if (shared->localize) adapter->on_localize(localize_handler(next_activity_id_, shared));

  // Recorded only now that every call above has succeeded.
  std::shared_ptr<ClientAdapter> replaced = std::exchange(robots_[std::move(name)], adapter);
  return Added{std::make_shared<RobotUpdateHandle>(std::move(adapter)), std::move(replaced)};
}

std::shared_ptr<RobotUpdateHandle> FleetUpdateHandle::add_robot(std::string name, RobotState state,
                                                                RobotConfiguration configuration,
                                                                RobotCallbacks callbacks) {
  Added added =
      install_robot(std::move(name), std::move(state), std::move(configuration), std::move(callbacks));
  // Reached only when the new robot is fully installed: if install_robot() throws, the robot
  // already under this name stays recorded and is not stopped.
  if (added.replaced) added.replaced->stop();
  return std::move(added.robot);
}

std::vector<std::shared_ptr<FleetUpdateHandle::ClientAdapter>> FleetUpdateHandle::client_adapters() const {
  std::vector<std::shared_ptr<ClientAdapter>> adapters;
  adapters.reserve(robots_.size());
  for (const auto& entry : robots_) adapters.push_back(entry.second);
  return adapters;
}

}  // namespace kestrun::rmf_migration
