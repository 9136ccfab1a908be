/*
 * Keeps the fleets in the order they were added and starts or stops all their robots together.
 * Both operations work on a list of client adapters gathered at the moment of the call, so a robot
 * added after a start needs another start.
 */
#include "kestrun/rmf_migration/adapter.hpp"

#include "client_library.hpp"

namespace kestrun::rmf_migration {

std::shared_ptr<Adapter> Adapter::make() { return std::shared_ptr<Adapter>(new Adapter()); }

std::shared_ptr<FleetUpdateHandle> Adapter::add_vda5050_fleet(FleetConfiguration configuration) {
  auto fleet = std::make_shared<FleetUpdateHandle>(std::move(configuration));
  fleets_.push_back(fleet);
  return fleet;
}

std::vector<std::shared_ptr<FleetUpdateHandle::ClientAdapter>> Adapter::client_adapters() const {
  std::vector<std::shared_ptr<FleetUpdateHandle::ClientAdapter>> adapters;
  for (const auto& fleet : fleets_) {
    // The fleet returns a new vector by value, so its pointers can be moved out without touching
    // the fleet's own map.
    auto of_fleet = fleet->client_adapters();
    adapters.insert(adapters.end(), std::make_move_iterator(of_fleet.begin()),
                    std::make_move_iterator(of_fleet.end()));
  }
  return adapters;
}

void Adapter::start() { start_all(client_adapters()); }

void Adapter::stop() {
  for (const auto& adapter : client_adapters()) adapter->stop();
}

}  // namespace kestrun::rmf_migration
