// The master control: how fast it ingests States from a private broker (decoding,
// bookkeeping and event dispatch to a C++ handler, all on the event thread), next to the
// codec's bare decode of the same States and to a bare default client that only decodes; the
// share of one core that 1,000 vehicles at one State per second take; and assign_order decisions
// per second.
//
// Ingestion times are reported per State (each iteration is a batch of States, its time divided
// by the batch size), so they compare directly with the per-State decode time.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <kestrun/master/vda5050_master.hpp>
#include <kestrun/testing/broker.hpp>
#include <kestrun/testing/forwarding_client.hpp>
#include <kestrun/transport/mqtt_client.hpp>
#include <kestrun/types.hpp>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fleet_states.hpp"

namespace {

using namespace std::chrono_literals;
using kestrun::master::VDA5050Master;
namespace types = kestrun::types;
using Clock = std::chrono::steady_clock;

constexpr int vehicle_count = 100;
constexpr int fleet_size = 1000;  // the most vehicles any benchmark plays
constexpr int batch = 5000;

using kestrun::bench::fleet_serial;
using kestrun::bench::fleet_state;
using kestrun::bench::fleet_state_topic;
using kestrun::bench::FleetStateText;

std::string encode(const types::State& state) {
  nlohmann::json json;
  types::to_json(json, state);
  return json.dump();
}

const std::vector<FleetStateText>& state_texts() {
  static const std::vector<FleetStateText> texts = [] {
    std::vector<FleetStateText> made;
    for (int i = 0; i < fleet_size; ++i) made.emplace_back(i);
    return made;
  }();
  return texts;
}

// The private broker and a publisher playing all vehicles, made once for the whole program.
struct Bench {
  kestrun::testing::Broker broker;
  std::shared_ptr<kestrun::transport::MqttClientInterface> vehicles;

  Bench() : vehicles(kestrun::transport::create_default_client_shared(broker.address(), "bench-vehicles")) {
    vehicles->connect();
  }

  static Bench& get() {
    static Bench bench;
    return bench;
  }

  // Publishes `count` States round-robin over the first `vehicles_used` vehicles, never more than
  // `window` ahead of what `received` counted (from `base`): the broker drops QoS 0 messages that
  // pile up for a slow subscriber, and a dropped State would never be counted.
  template <class Counter>
  void publish_states(int count, int vehicles_used, const Counter& received, std::int64_t base) {
    constexpr std::int64_t window = 256;
    for (int i = 0; i < count; ++i) {
      while (i - (received.load(std::memory_order_acquire) - base) >= window) std::this_thread::yield();
      publish_state(i % vehicles_used);
    }
  }

  // The master drops a State whose header id is not newer than the last it took, so each State
  // published gets the next id of its vehicle, stamped into a copy of the vehicle's text.
  void publish_state(int vehicle) {
    FleetStateText text = state_texts()[vehicle];
    text.stamp_header_id(++header_ids[vehicle]);
    vehicles->publish(fleet_state_topic(vehicle), text.text(), 0, false);
  }

  std::vector<std::uint32_t> header_ids = std::vector<std::uint32_t>(fleet_size, 1000000000u);

  void wait_until(const std::atomic<std::int64_t>& counter, std::int64_t target) {
    const auto deadline = Clock::now() + 60s;
    while (counter.load(std::memory_order_acquire) < target && Clock::now() < deadline)
      std::this_thread::yield();
  }
};

// A client that hands each message to the handler of its exact topic through a hash map, over
// one "#" subscription of the default client: what the master costs when finding a message's
// handler does not grow with the number of subscriptions (the default client tries every
// subscription's filter on every message).
class IndexedClient : public kestrun::testing::ForwardingClient {
 public:
  using ForwardingClient::ForwardingClient;

  void connect() override {
    ForwardingClient::connect();
    ForwardingClient::subscribe(
        "#",
        [this](const std::string& topic, const std::string& payload) {
          std::shared_ptr<const MessageHandler> handler;
          {
            std::lock_guard lock(mutex_);
            const auto found = handlers_.find(topic);
            if (found == handlers_.end()) return;
            handler = found->second;
          }
          (*handler)(topic, payload);
        },
        0);
  }
  void subscribe(const std::string& topic, MessageHandler handler, int) override {
    auto slot = std::make_shared<const MessageHandler>(std::move(handler));
    std::lock_guard lock(mutex_);
    handlers_[topic].swap(slot);
  }
  void unsubscribe(const std::string& topic) override {
    std::shared_ptr<const MessageHandler> removed;
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(topic);
    if (found == handlers_.end()) return;
    removed = std::move(found->second);
    handlers_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const MessageHandler>> handlers_;
};

// A connected master with every vehicle onboarded and a C++ handler counting States.
struct CountingMaster {
  std::shared_ptr<kestrun::transport::MqttClientInterface> client;
  std::shared_ptr<VDA5050Master> master;
  std::atomic<std::int64_t> states{0};

  CountingMaster(Bench& bench, const std::string& id, int vehicles = vehicle_count, bool indexed = false)
      : client(indexed ? std::make_shared<IndexedClient>(
                             kestrun::transport::create_default_client_shared(bench.broker.address(), id))
                       : kestrun::transport::create_default_client_shared(bench.broker.address(), id)),
        master(VDA5050Master::make(client)) {
    master->on_state(
        [this](const std::string&, const types::State&) { states.fetch_add(1, std::memory_order_release); });
    master->connect();
    for (int i = 0; i < vehicles; ++i) master->onboard_agv("acme", fleet_serial(i), 10, true);
  }
  ~CountingMaster() {
    master->disconnect();
    client->disconnect();
  }
};

void BM_DecodeState(benchmark::State& state) {
  const auto& texts = state_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    types::State decoded{};
    types::from_json(nlohmann::json::parse(texts[i++ % texts.size()].text()), decoded);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeState);

// The same States read straight into the record, as the master decodes them. Run with
// --benchmark_enable_random_interleaving and repetitions to compare the two in one run.
void BM_DecodeStateDirect(benchmark::State& state) {
  const auto& texts = state_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    types::State decoded = types::decode_message<types::State>(texts[i++ % texts.size()].text());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeStateDirect);

// Times each batch and reports it per State.
template <class Counter>
void ingest(benchmark::State& state, Bench& bench, const Counter& received, int vehicles) {
  for (auto _ : state) {
    const std::int64_t base = received.load();
    const std::int64_t target = base + batch;
    const auto start = Clock::now();
    bench.publish_states(batch, vehicles, received, base);
    bench.wait_until(received, target);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count() / batch);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MasterIngestState(benchmark::State& state) {
  auto& bench = Bench::get();
  const int vehicles = static_cast<int>(state.range(0));
  CountingMaster counting(bench, "bench-master-" + std::to_string(vehicles), vehicles);
  ingest(state, bench, counting.states, vehicles);
}
BENCHMARK(BM_MasterIngestState)->Arg(1)->Arg(vehicle_count)->UseManualTime()->Iterations(8);

// The publisher alone (nobody subscribed): the rate the vehicles' client can send at.
void BM_PublishStatesOnly(benchmark::State& state) {
  auto& bench = Bench::get();
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) bench.publish_state(i % vehicle_count);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count() / batch);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishStatesOnly)->UseManualTime()->Iterations(8);

// The floor the transport sets: a default client that only decodes what its wildcard receives.
void BM_BareClientDecodeState(benchmark::State& state) {
  auto& bench = Bench::get();
  auto client = kestrun::transport::create_default_client_shared(bench.broker.address(), "bench-bare");
  std::atomic<std::int64_t> decoded{0};
  client->connect();
  client->subscribe(
      "uagv/v2/+/+/state",
      [&](const std::string&, const std::string& payload) {
        types::State message{};
        types::from_json(nlohmann::json::parse(payload), message);
        benchmark::DoNotOptimize(message);
        decoded.fetch_add(1, std::memory_order_release);
      },
      0);
  ingest(state, bench, decoded, static_cast<int>(state.range(0)));
  client->disconnect();
}
BENCHMARK(BM_BareClientDecodeState)->Arg(vehicle_count)->UseManualTime()->Iterations(8);

// CPU time so far of this process's threads named `name` (the master's event thread is
// "kestrun-master", each default client's dispatcher "kestrun-mqtt"), from the scheduler's
// nanosecond counts.
double threads_cpu_seconds(const std::string& name) {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread_name;
    std::getline(comm, thread_name);
    if (thread_name != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu_ns = 0;
    schedstat >> on_cpu_ns;
    total += on_cpu_ns / 1e9;
  }
  return total;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU of the process while `vehicles` vehicles send `rate` States per second for `duration`.
double paced_cpu(Bench& bench, int rate, std::chrono::milliseconds duration, int vehicles) {
  const auto start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto next = start;
  for (int i = 0; Clock::now() - start < duration; ++i) {
    bench.publish_state(i % vehicles);
    next += interval;
    std::this_thread::sleep_until(next);
  }
  return process_cpu_seconds() - cpu_start;
}

// 1,000 States per second (from 1,000 vehicles once a second each, from 100 ten times a second,
// or from one): the share of one core the master adds, measured as the process's CPU time with the master
// listening minus that of the same publishing with nobody listening.
void BM_MasterCoreShareAt1000StatesPerSecond(benchmark::State& state) {
  auto& bench = Bench::get();
  const int vehicles = static_cast<int>(state.range(0));
  const bool indexed = state.range(1) != 0;
  constexpr int rate = 1000;
  constexpr auto duration = 3s;
  const double seconds = std::chrono::duration<double>(duration).count();
  double share = 0;
  double event_thread_share = 0;
  double dispatcher_share = 0;
  for (auto _ : state) {
    const double alone = paced_cpu(bench, rate, duration, vehicles);
    CountingMaster counting(bench, "bench-paced-master-" + std::to_string(vehicles), vehicles, indexed);
    const double event_thread_before = threads_cpu_seconds("kestrun-master");
    const double dispatcher_before = threads_cpu_seconds("kestrun-mqtt");
    const double with_master = paced_cpu(bench, rate, duration, vehicles);
    event_thread_share = (threads_cpu_seconds("kestrun-master") - event_thread_before) / seconds;
    dispatcher_share = (threads_cpu_seconds("kestrun-mqtt") - dispatcher_before) / seconds;
    bench.wait_until(counting.states, 1);
    share = (with_master - alone) / seconds;
    state.SetIterationTime(share);
  }
  // All the master costs the process (Paho's receiving included), and the parts spent on the
  // master's event thread and on its client's dispatcher thread.
  state.counters["core_percent"] = 100.0 * share;
  state.counters["event_thread_percent"] = 100.0 * event_thread_share;
  state.counters["dispatcher_percent"] = 100.0 * dispatcher_share;
}
// Second argument 1: through IndexedClient.
BENCHMARK(BM_MasterCoreShareAt1000StatesPerSecond)
    ->Args({1, 0})
    ->Args({vehicle_count, 0})
    ->Args({fleet_size, 0})
    ->Args({fleet_size, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A master with one vehicle that is online and has reported `reported`.
struct OneVehicle {
  CountingMaster counting;
  explicit OneVehicle(Bench& bench, const types::State& reported) : counting(bench, "bench-decider") {
    types::Connection connection;
    connection.header.manufacturer = "acme";
    connection.header.serial_number = fleet_serial(0);
    connection.header.version = "2.0.0";
    connection.connection_state = types::ConnectionState::ONLINE;
    nlohmann::json json;
    types::to_json(json, connection);
    bench.vehicles->publish("uagv/v2/acme/" + fleet_serial(0) + "/connection", json.dump(), 0, false);
    bench.vehicles->publish(fleet_state_topic(0), encode(reported), 0, false);
    const auto agv = counting.master->get_agv("acme", fleet_serial(0));
    const auto deadline = Clock::now() + 10s;
    while ((!agv->is_connected() || !agv->get_last_state()) && Clock::now() < deadline)
      std::this_thread::yield();
  }
};

types::Order line_order(const std::string& id, std::uint32_t update, std::uint32_t first_sequence,
                        int nodes) {
  types::Order order;
  order.order_id = id;
  order.order_update_id = update;
  for (int n = 0; n < nodes; ++n) {
    const std::uint32_t sequence = first_sequence + 2 * n;
    if (n > 0) {
      types::Edge edge;
      edge.edge_id = "e" + std::to_string(sequence - 1);
      edge.sequence_id = sequence - 1;
      edge.start_node_id = "n" + std::to_string(sequence - 2);
      edge.end_node_id = "n" + std::to_string(sequence);
      edge.released = true;
      order.edges.push_back(edge);
    }
    types::Node node;
    node.node_id = "n" + std::to_string(sequence);
    node.sequence_id = sequence;
    node.released = true;
    node.node_position = types::NodePosition{static_cast<double>(n), 0.0,    std::nullopt, std::nullopt,
                                             std::nullopt,           "hall", std::nullopt};
    order.nodes.push_back(node);
  }
  return order;
}

// Decisions that queue behind a busy vehicle (the queue full, its oldest order dropped).
void BM_AssignOrderQueued(benchmark::State& state) {
  auto& bench = Bench::get();
  OneVehicle fleet(bench, fleet_state(0));  // busy with its own order
  std::uint32_t n = 0;
  for (auto _ : state) {
    auto result = fleet.counting.master->assign_order(
        "acme", fleet_serial(0), line_order(std::string("q").append(std::to_string(n++)), 0, 0, 5));
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignOrderQueued);

// What an idle vehicle reports: no order, ready for one.
types::State idle_state() {
  types::State idle = fleet_state(0);
  idle.order_id.clear();
  idle.node_states.clear();
  idle.edge_states.clear();
  idle.action_states.clear();
  idle.driving = false;
  return idle;
}

// Decisions that send at once: each update continues the one sent before.
void BM_AssignOrderSent(benchmark::State& state) {
  auto& bench = Bench::get();
  OneVehicle fleet(bench, idle_state());
  std::uint32_t update = 0;
  fleet.counting.master->assign_order("acme", fleet_serial(0), line_order("stitched", 0, 0, 5));
  for (auto _ : state) {
    ++update;
    auto result = fleet.counting.master->assign_order("acme", fleet_serial(0),
                                                      line_order("stitched", update, 8 * update, 5));
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignOrderSent);

// Decisions that refuse after every check: the order was sent already.
void BM_AssignOrderRefused(benchmark::State& state) {
  auto& bench = Bench::get();
  OneVehicle fleet(bench, fleet_state(0));
  const auto order = line_order("again", 0, 0, 5);
  fleet.counting.master->publish_order("acme", fleet_serial(0), order);
  for (auto _ : state) {
    auto result = fleet.counting.master->assign_order("acme", fleet_serial(0), order);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssignOrderRefused);

}  // namespace

BENCHMARK_MAIN();
