// A fleet of vehicles in one process through broker crashes: after each restart every vehicle is
// ONLINE again with a State at the master. Their reconnections must be paced, or they starve the
// process's MQTT threads and the broker drops them for silence. The size is what a two-core
// machine runs reliably in the normal build; sanitized builds skip it (see below).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrun/client/adapter/adapter.hpp"
#include "kestrun/execution/protocol_adapter.hpp"
#include "kestrun/master/vda5050_master.hpp"
#include "kestrun/testing/broker.hpp"
#include "kestrun/transport/mqtt_client.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRUN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRUN_SANITIZED 1
#endif
#endif

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using namespace std::chrono_literals;

constexpr std::size_t fleet_size = 300;
constexpr int restarts = 2;

// What the master saw of each vehicle since a mark: an ONLINE Connection and a State.
class Sightings {
 public:
  void attach(VDA5050Master& master) {
    master.on_connection([this](const std::string& id, const types::Connection& connection) {
      if (connection.connection_state != types::ConnectionState::ONLINE) return;
      std::lock_guard lock(mutex_);
      seen_[id].online = true;
    });
    master.on_state([this](const std::string& id, const types::State&) {
      std::lock_guard lock(mutex_);
      seen_[id].state = true;
    });
  }
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // Vehicles with both since the last forget().
  std::size_t back() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, seen] : seen_) count += seen.online && seen.state;
    return count;
  }

 private:
  struct Seen {
    bool online = false;
    bool state = false;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Seen> seen_;
};

TEST(FleetRestart, EveryVehicleOfALargeFleetIsBackAfterEachBrokerCrash) {
#ifdef KESTRUN_SANITIZED
  GTEST_SKIP() << "a fleet of " << fleet_size
               << " vehicles under a sanitizer is too slow for a two-core machine; the normal build runs this test";
#endif
  kestrun::testing::Broker broker;
  Sightings sightings;
  auto master = VDA5050Master::make(transport::create_default_client_shared(broker.address(), "fleet-master"));
  sightings.attach(*master);
  std::atomic<int> outages{0};  // counted on the event thread, after the messages that came before
  master->on_broker_disconnected([&] { ++outages; });
  master->connect();

  std::vector<std::shared_ptr<client::adapter::Adapter>> fleet;
  for (std::size_t i = 0; i < fleet_size; ++i) {
    const std::string serial = "v" + std::to_string(i);
    master->onboard_agv("acme", serial, 10, true);
    auto protocol = execution::ProtocolAdapter::make(
        transport::create_default_client_shared(broker.address(), "fleet-" + serial), "uagv", "2.0.0", "acme",
        serial);
    fleet.push_back(client::adapter::Adapter::make(std::move(protocol)));
    fleet.back()->state_manager()->initialize_position(0.0, 0.0, 0.0, "map");
  }
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  const auto started = Clock::now();
  for (const auto& vehicle : fleet) vehicle->start();
  ASSERT_TRUE(eventually([&] { return sightings.back() == fleet_size; })) << sightings.back() << " came ONLINE";
  std::cout << fleet_size << " vehicles ONLINE with a State after " << seconds_since(started) << " s\n";

  for (int restart = 1; restart <= restarts; ++restart) {
    SCOPED_TRACE(restart);
    const auto reconnects = master->get_broker_status().reconnect_count;
    broker.kill();
    ASSERT_TRUE(eventually([&] { return outages.load() == restart; }));
    sightings.forget();
    broker.restart();
    const auto answered = Clock::now();
    ASSERT_TRUE(eventually([&] { return master->get_broker_status().reconnect_count > reconnects; }));
    ASSERT_TRUE(eventually([&] { return sightings.back() == fleet_size; }))
        << sightings.back() << " of " << fleet_size << " vehicles back ONLINE with a State";
    // Told, not checked: the benchmark (bench/restart_bench.py) measures this.
    std::cout << "restart " << restart << ": every vehicle back " << seconds_since(answered)
              << " s after the broker answered\n";
  }
  for (const auto& vehicle : fleet) vehicle->stop();
  master->disconnect();
}

}  // namespace
}  // namespace kestrun::master::test
