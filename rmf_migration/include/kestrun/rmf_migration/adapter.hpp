#pragma once
// The migration adapter: the fleets of one fleet adapter, started and stopped together.
//
// Threads: not synchronised; one thread at a time (the Python binding calls it with the
// interpreter lock held). start() and stop() call the client library, which may wait for a
// request handler that is running: a caller holding a lock that handlers need takes
// client_adapters() and starts or stops them after releasing it.

#include <memory>
#include <vector>

#include "kestrun/rmf_migration/fleet_configuration.hpp"
#include "kestrun/rmf_migration/fleet_update_handle.hpp"

namespace kestrun::rmf_migration {

class Adapter {
 public:
  static std::shared_ptr<Adapter> make();

  // Adds a fleet; fleets are never removed and never merged, even with equal configurations.
  std::shared_ptr<FleetUpdateHandle> add_vda5050_fleet(FleetConfiguration configuration);

  // start() or stop() on every robot's client adapter, fleet by fleet in the order they were
  // added. Either may be called any number of times. start() starts them all at once (see
  // start_all); stop() one after the other.
  void start();
  void stop();

  // start() on each of `adapters`, many at once: a robot's start mostly waits for its broker, so
  // a thousand robots start in seconds rather than one after the other. Uses up to 31 threads of
  // its own while it runs, besides the calling one. Returns once every start() has returned; when
  // some threw, rethrows the first of those failures in the order of `adapters` (the others
  // started all the same).
  static void start_all(const std::vector<std::shared_ptr<FleetUpdateHandle::ClientAdapter>>& adapters);

  // Every robot's client adapter, in the order start() and stop() visit them.
  std::vector<std::shared_ptr<FleetUpdateHandle::ClientAdapter>> client_adapters() const;
  const std::vector<std::shared_ptr<FleetUpdateHandle>>& fleets() const { return fleets_; }

 private:
  Adapter() = default;
  std::vector<std::shared_ptr<FleetUpdateHandle>> fleets_;
};

}  // namespace kestrun::rmf_migration
