// How fast the migration adapter starts many robots in one process, and what they cost once
// started: Adapter::start() until a bare subscriber has seen every robot's ONLINE, the process's
// CPU over one state interval afterwards (each robot publishing its State once in it), and
// stop(). The baseline in the same run: as many bare Paho C clients connecting at once.
// Prints one JSON object: per robot count, min/median/max over the rounds.
//
//   kestrun_fleet_start [rounds] [robot counts...]      (defaults: 3 rounds of 200 and 1000)

#include <MQTTAsync.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrun/client/adapter/adapter.hpp"
#include "kestrun/rmf_migration/adapter.hpp"
#include "kestrun/testing/broker.hpp"
#include "spread.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace rm = kestrun::rmf_migration;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the distinct vehicles whose connection topic said ONLINE.
class OnlineWatcher {
 public:
  explicit OnlineWatcher(const std::string& address) {
    MQTTAsync_create(&client_, address.c_str(), "fleet-start-watcher", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    MQTTAsync_setCallbacks(client_, this, nullptr, on_message, nullptr);
    std::atomic<int> result{0};
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.cleansession = 1;
    options.context = &result;
    options.onSuccess = [](void* context, MQTTAsync_successData*) { *static_cast<std::atomic<int>*>(context) = 1; };
    options.onFailure = [](void* context, MQTTAsync_failureData*) { *static_cast<std::atomic<int>*>(context) = -1; };
    MQTTAsync_connect(client_, &options);
    while (result == 0) std::this_thread::sleep_for(1ms);
    if (result < 0) throw std::runtime_error("the watcher cannot connect");
    std::atomic<bool> done{false};
    MQTTAsync_responseOptions subscribed = MQTTAsync_responseOptions_initializer;
    subscribed.context = &done;
    subscribed.onSuccess = [](void* context, MQTTAsync_successData*) { *static_cast<std::atomic<bool>*>(context) = true; };
    MQTTAsync_subscribe(client_, "uagv/v2/+/+/connection", 1, &subscribed);
    while (!done) std::this_thread::sleep_for(1ms);
  }
  std::size_t online(const std::string& manufacturer) {
    std::lock_guard lock(mutex_);
    return online_per_manufacturer_[manufacturer];
  }

 private:
  static int on_message(void* context, char* topic, int, MQTTAsync_message* message) {
    auto* self = static_cast<OnlineWatcher*>(context);
    const std::string payload(static_cast<const char*>(message->payload), message->payloadlen);
    if (payload.find("\"ONLINE\"") != std::string::npos) {
      const std::string name(topic);  // uagv/v2/<manufacturer>/<serial>/connection
      const auto first = name.find('/', name.find('/') + 1) + 1;
      std::lock_guard lock(self->mutex_);
      if (self->online_.insert(name).second) ++self->online_per_manufacturer_[name.substr(first, name.find('/', first) - first)];
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
  }
  MQTTAsync client_ = nullptr;
  std::mutex mutex_;
  std::set<std::string> online_;
  std::map<std::string, std::size_t> online_per_manufacturer_;
};

// `count` bare Paho C clients, every connect issued before any is awaited: seconds until all are up.
double bare_connect_all(const std::string& address, int count, int round) {
  std::vector<MQTTAsync> clients(count);
  std::atomic<int> connected{0};
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string id = "bare-" + std::to_string(round) + "-" + std::to_string(i);
    MQTTAsync_create(&clients[i], address.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.cleansession = 1;
    options.context = &connected;
    options.onSuccess = [](void* context, MQTTAsync_successData*) { ++*static_cast<std::atomic<int>*>(context); };
    MQTTAsync_connect(clients[i], &options);
  }
  while (connected < count && seconds_since(start) < 60) std::this_thread::sleep_for(1ms);
  const double took = seconds_since(start);
  for (MQTTAsync& client : clients) {
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    MQTTAsync_disconnect(client, &options);
  }
  std::this_thread::sleep_for(200ms);
  for (MQTTAsync& client : clients) MQTTAsync_destroy(&client);
  return took;
}

using kestrun::bench::Spread;

struct Result {
  Spread bare_connect_s, start_s, idle_core_percent, stop_s;
};

void run_round(const std::string& address, OnlineWatcher& watcher, int robots, int round, Result& result) {
  result.bare_connect_s.values.push_back(bare_connect_all(address, robots, round));

  const std::string manufacturer = "start" + std::to_string(robots) + "-" + std::to_string(round);
  auto adapter = rm::Adapter::make();
  auto fleet = adapter->add_vda5050_fleet(rm::FleetConfiguration("bench", address, manufacturer));
  for (int i = 0; i < robots; ++i) {
    rm::RobotConfiguration configuration;
    configuration.manufacturer = manufacturer;
    configuration.serial_number = "r" + std::to_string(i);
    fleet->add_robot("r" + std::to_string(i), rm::RobotState("m", {0, 0, 0}, 1), configuration,
                     rm::RobotCallbacks([](rm::Destination, rm::CommandExecution) {},
                                        [](rm::ActivityIdentifierPtr) {},
                                        [](std::string, nlohmann::json, rm::CommandExecution) {}));
  }
  const auto start = Clock::now();
  adapter->start();
  while (watcher.online(manufacturer) < static_cast<std::size_t>(robots) && seconds_since(start) < 120)
    std::this_thread::sleep_for(1ms);
  result.start_s.values.push_back(seconds_since(start));

  std::this_thread::sleep_for(1s);  // the first States are out
  const double cpu_before = cpu_seconds();
  const auto idle_start = Clock::now();
  // One whole state interval: every robot publishes its State (and visualization) once in it,
  // whatever its phase.
  std::this_thread::sleep_for(kestrun::client::adapter::Adapter::default_state_interval);
  result.idle_core_percent.values.push_back(100 * (cpu_seconds() - cpu_before) / seconds_since(idle_start));

  const auto stop = Clock::now();
  adapter->stop();
  result.stop_s.values.push_back(seconds_since(stop));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {200, 1000};
  // Every robot holds a socket, and so does the broker (which inherits the limit).
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  kestrun::testing::Broker broker;
  OnlineWatcher watcher(broker.address());
  std::printf("{");
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    Result result;
    for (int round = 0; round < rounds; ++round) run_round(broker.address(), watcher, sizes[s], round, result);
    std::printf("%s\"%d\": {\"bare_paho_connect_s\": %s, \"start_until_online_s\": %s, "
                "\"idle_core_percent\": %s, \"stop_s\": %s}",
                s ? ", " : "", sizes[s], result.bare_connect_s.json(3).c_str(), result.start_s.json(3).c_str(),
                result.idle_core_percent.json(3).c_str(), result.stop_s.json(3).c_str());
    std::fflush(stdout);
  }
  std::printf("}\n");
  return 0;
}
