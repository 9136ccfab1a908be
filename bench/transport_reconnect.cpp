// How fast default clients come back after a broker restart: one client alone (as a master's), then
// many in one process (as a fleet of robots), the broker killed and restarted on its port a few
// times. Each client subscribes to two filters of its own and publishes a QoS 1 message every
// 2 s while connected. Prints one JSON object: per case the seconds from the broker answering
// again to each client's connected callback (min/median/max over every client and restart), the
// slowest client of each restart, and the clients not back within 60 s.
//
//   kestrun_transport_reconnect [clients] [restarts]      (1000 and 3 by default)

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrun/testing/broker.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "spread.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Robot {
  std::shared_ptr<kestrun::transport::MqttClientInterface> client;
  std::atomic<long long> connected_at{0};  // steady clock, nanoseconds, of the last connected callback
  std::atomic<int> connections{0};
};

struct Result {
  kestrun::bench::Spread each;     // seconds, every client of every restart
  kestrun::bench::Spread slowest;  // seconds, the last client of each restart
  int missing = 0;
};

long long now_ns() { return Clock::now().time_since_epoch().count(); }

Result measure(kestrun::testing::Broker& broker, int count, int restarts, const char* prefix) {
  std::vector<std::unique_ptr<Robot>> robots;
  for (int i = 0; i < count; ++i) {
    auto robot = std::make_unique<Robot>();
    const std::string id = std::string(prefix) + std::to_string(i);
    robot->client = kestrun::transport::create_default_client_shared(broker.address(), id);
    Robot* raw = robot.get();
    robot->client->set_connected_callback([raw](const std::string&) {
      raw->connected_at = now_ns();
      ++raw->connections;
    });
    robot->client->set_will("bench/" + id + "/connection", "OFFLINE", 1, true);
    for (const char* topic : {"/order", "/instantActions"})
      robot->client->subscribe("bench/" + id + topic, [](const std::string&, const std::string&) {}, 0);
    robots.push_back(std::move(robot));
  }
  // Started 32 at a time, as a fleet's adapters are.
  std::atomic<int> next{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 32; ++t)
    starters.emplace_back([&] {
      for (int i = next++; i < count; i = next++) robots[i]->client->connect();
    });
  for (std::thread& starter : starters) starter.join();

  std::atomic<bool> publishing{true};
  std::thread publisher([&] {
    while (publishing) {
      for (int i = 0; i < count && publishing; ++i) {
        try {
          robots[i]->client->publish("bench/" + std::to_string(i) + "/state", "{}", 1, false);
        } catch (const std::exception&) {
          // Not connected now.
        }
      }
      std::this_thread::sleep_for(2s);
    }
  });

  Result result;
  for (int round = 0; round < restarts; ++round) {
    std::vector<int> before;
    for (const auto& robot : robots) before.push_back(robot->connections);
    broker.kill();
    std::this_thread::sleep_for(2s);
    broker.restart();
    const long long answered = now_ns();
    const auto deadline = Clock::now() + 60s;
    auto back = [&](int i) { return robots[i]->connections > before[i]; };
    while (Clock::now() < deadline) {
      int waiting = 0;
      for (int i = 0; i < count; ++i) waiting += back(i) ? 0 : 1;
      if (waiting == 0) break;
      std::this_thread::sleep_for(20ms);
    }
    double slowest = 0;
    for (int i = 0; i < count; ++i) {
      if (!back(i)) {
        ++result.missing;
        continue;
      }
      const double seconds = static_cast<double>(robots[i]->connected_at - answered) / 1e9;
      result.each.values.push_back(seconds);
      slowest = std::max(slowest, seconds);
    }
    result.slowest.values.push_back(slowest);
    std::this_thread::sleep_for(3s);  // settled, as a plant between two bad moments
  }
  publishing = false;
  publisher.join();
  return result;
}

void print(const char* name, const Result& result, bool last) {
  std::printf("  \"%s\": {\"each_s\": %s, \"slowest_s\": %s, \"missing\": %d}%s\n", name,
              result.each.values.empty() ? "null" : result.each.json(3).c_str(), result.slowest.json(3).c_str(),
              result.missing, last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int restarts = argc > 2 ? std::atoi(argv[2]) : 3;
  // Two descriptors per client (its socket and the broker's), and mosquitto inherits the limit.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  kestrun::testing::Broker broker("max_connections -1\n");
  const Result alone = measure(broker, 1, restarts * 3, "alone-");
  const Result fleet = measure(broker, clients, restarts, "fleet-");
  std::printf("{\n  \"clients\": %d,\n  \"restarts\": %d,\n", clients, restarts);
  print("one_client", alone, false);
  print("many_clients", fleet, true);
  std::printf("}\n");
  return fleet.missing == 0 && alone.missing == 0 ? 0 : 1;
}
