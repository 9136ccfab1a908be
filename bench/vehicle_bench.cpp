// The vehicle side on a private mosquitto over loopback: how fast an order turns into the first
// navigation request, how fast a report shows in the State on the broker, and what driving through
// a long order costs per node.
//
// Latencies are collected per iteration; each benchmark reports their median and 99th percentile
// as counters (microseconds). The broker, the vehicle and a bare master client live for the whole
// program.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kestrun/client/adapter/adapter.hpp"
#include "kestrun/testing/broker.hpp"
#include "kestrun/testing/forwarding_client.hpp"

namespace {

namespace adapter = kestrun::client::adapter;
namespace types = kestrun::types;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

kestrun::testing::Broker& broker() {
  static kestrun::testing::Broker instance;
  return instance;
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Orders of `nodes` released nodes, each node named after the order so that every State can be
// told apart by its lastNodeId.
std::string order_text(const std::string& serial, const std::string& order_id, std::size_t nodes,
                       std::uint32_t header_id) {
  types::Order order;
  order.header.header_id = header_id;
  order.header.timestamp =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  order.header.version = "2.0.0";
  order.header.manufacturer = "acme";
  order.header.serial_number = serial;
  order.order_id = order_id;
  for (std::size_t i = 0; i < nodes; ++i) {
    types::Node node;
    node.node_id = order_id + "-n" + std::to_string(i);
    node.sequence_id = static_cast<std::uint32_t>(2 * i);
    node.released = true;
    node.node_position = types::NodePosition{static_cast<double>(i), 0.0, 0.0, {}, {}, "floor", {}};
    if (i > 0) {
      types::Edge edge;
      edge.edge_id = order_id + "-e" + std::to_string(i - 1);
      edge.sequence_id = static_cast<std::uint32_t>(2 * i - 1);
      edge.start_node_id = order.nodes.back().node_id;
      edge.end_node_id = node.node_id;
      edge.released = true;
      order.edges.push_back(std::move(edge));
    }
    order.nodes.push_back(std::move(node));
  }
  return nlohmann::json(order).dump();
}

// The vehicle's MQTT client, with the moments a message arrives and a message is handed over for
// publishing noted on the way.
class StampingClient : public kestrun::testing::ForwardingClient {
 public:
  using Stamp = std::function<void(const std::string& topic, const std::string& payload, Clock::time_point)>;

  StampingClient(std::shared_ptr<MqttClientInterface> inner, Stamp arrived, Stamp published)
      : ForwardingClient(std::move(inner)), arrived_(std::move(arrived)), published_(std::move(published)) {}

  void publish(const std::string& topic, const std::string& message, int qos, bool retain) override {
    published_(topic, message, Clock::now());
    ForwardingClient::publish(topic, message, qos, retain);
  }
  void subscribe(const std::string& topic, MessageHandler handler, int qos) override {
    ForwardingClient::subscribe(
        topic,
        [this, handler = std::move(handler)](const std::string& t, const std::string& payload) {
          arrived_(t, payload, Clock::now());
          handler(t, payload);
        },
        qos);
  }

 private:
  Stamp arrived_, published_;
};

// One vehicle and its master. The program either answers every navigation at once or keeps the
// execution for the benchmark to report.
class Rig {
 public:
  // `handler_time`: how long the navigate handler takes before it answers (as a program's
  // would), when it answers at once.
  Rig(std::string serial, bool answer_at_once, std::chrono::microseconds handler_time = {})
      : serial_(std::move(serial)), base_("uagv/v2/acme/" + serial_) {
    auto client = std::make_shared<StampingClient>(
        kestrun::transport::create_default_client_shared(broker().address(), serial_),
        [this](const std::string& topic, const std::string&, Clock::time_point at) {
          if (!topic.ends_with("/order")) return;
          std::lock_guard lock(mutex_);
          order_arrived_at_ = at;
        },
        [this](const std::string& topic, const std::string& payload, Clock::time_point at) {
          if (!topic.ends_with("/state")) return;
          std::lock_guard lock(mutex_);
          if (!awaited_published_.empty() &&
              payload.find("\"lastNodeId\":\"" + awaited_published_ + "\"") != std::string::npos) {
            awaited_published_.clear();
            state_published_at_ = at;
            changed_.notify_all();
          }
        });
    vehicle_ = adapter::Adapter::make(
        kestrun::execution::ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", serial_));
    vehicle_->on_navigate([this, answer_at_once, handler_time](adapter::NodeRequest node,
                                                               std::optional<adapter::EdgeRequest>,
                                                               std::shared_ptr<adapter::OrderExecution> execution) {
      const auto now = Clock::now();
      if (handler_time.count() > 0) std::this_thread::sleep_for(handler_time);
      if (answer_at_once) execution->report_success();
      std::lock_guard lock(mutex_);
      ++navigations_;
      last_navigation_ = node.node_id();
      navigated_at_ = now;
      if (!answer_at_once) pending_ = std::move(execution);
      changed_.notify_all();
    });
    master_ = kestrun::transport::create_default_client_unique(broker().address(), serial_ + "-master");
    master_->connect();
    master_->subscribe(
        base_ + "/state",
        [this](const std::string&, const std::string& payload) {
          const auto now = Clock::now();
          std::lock_guard lock(mutex_);
          if (!awaited_.empty() && payload.find("\"lastNodeId\":\"" + awaited_ + "\"") != std::string::npos) {
            awaited_.clear();
            state_seen_at_ = now;
            changed_.notify_all();
          }
        },
        0);
    vehicle_->start();
  }

  ~Rig() { vehicle_->stop(); }

  const std::string& serial() const { return serial_; }

  void send_order(const std::string& text) { master_->publish(base_ + "/order", text, 0, false); }

  // Waits for navigation number `count` (1-based); returns when it was handed out.
  Clock::time_point await_navigation(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return navigations_ >= count; });
    return navigated_at_;
  }

  std::shared_ptr<adapter::OrderExecution> take_pending(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return navigations_ >= count && pending_; });
    return std::move(pending_);
  }

  void expect_state_with_last_node(const std::string& node_id) {
    std::lock_guard lock(mutex_);
    awaited_ = awaited_published_ = node_id;
  }

  // When the State awaited last was handed to the MQTT client.
  Clock::time_point state_published_at() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return awaited_published_.empty(); });
    return state_published_at_;
  }

  Clock::time_point await_state() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return awaited_.empty(); });
    return state_seen_at_;
  }

  Clock::time_point order_arrived_at() {
    std::lock_guard lock(mutex_);
    return order_arrived_at_;
  }

  std::uint64_t navigations() {
    std::lock_guard lock(mutex_);
    return navigations_;
  }

  std::uint32_t next_header() { return header_id_++; }

 private:
  std::string serial_, base_;
  std::shared_ptr<adapter::Adapter> vehicle_;
  std::unique_ptr<kestrun::transport::MqttClientInterface> master_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t navigations_ = 0;
  std::string last_navigation_;
  Clock::time_point navigated_at_;
  Clock::time_point order_arrived_at_;
  std::shared_ptr<adapter::OrderExecution> pending_;
  std::string awaited_, awaited_published_;
  Clock::time_point state_seen_at_, state_published_at_;
  std::uint32_t header_id_ = 0;
};

void report_percentiles(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void report_end_to_end(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["end_to_end_median_us"] = micros[micros.size() / 2];
  state.counters["end_to_end_p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

double micros_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// From a two-node order's arrival at the vehicle's MQTT client to the navigation request
// (median_us, p99_us); from the master's publish, through the broker (end_to_end_*).
void BM_OrderToFirstNavigation(benchmark::State& state) {
  static Rig rig("bench-order", true);
  std::vector<double> samples, end_to_end;
  std::uint64_t count = rig.navigations();
  static int order = 0;  // each order new, also in the next repetition
  for (auto _ : state) {
    const std::string text = order_text(rig.serial(), "o" + std::to_string(order++), 2, rig.next_header());
    const auto sent = Clock::now();
    rig.send_order(text);
    const auto handed = rig.await_navigation(++count);
    const double micros = micros_between(rig.order_arrived_at(), handed);
    samples.push_back(micros);
    end_to_end.push_back(micros_between(sent, handed));
    state.SetIterationTime(micros * 1e-6);
  }
  report_end_to_end(state, std::move(end_to_end));
  report_percentiles(state, std::move(samples));
}
BENCHMARK(BM_OrderToFirstNavigation)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

// From the master's publish of a new order to the first State on the broker that shows it
// (lastNodeId its first node), with orders back to back: each is sent as soon as a State shows
// the one before complete, and the navigate handler takes 2 ms before it answers. Counters:
// median_us, p99_us and over_5ms_per_100.
void BM_OrderToFirstStateShowingIt(benchmark::State& state) {
  static Rig rig("bench-order-state", true, 2ms);
  std::vector<double> samples;
  static int order = 0;  // each order new, also in the next repetition
  for (auto _ : state) {
    const std::string order_id = "s" + std::to_string(order++);
    const std::string text = order_text(rig.serial(), order_id, 2, rig.next_header());
    rig.expect_state_with_last_node(order_id + "-n0");
    const auto sent = Clock::now();
    rig.send_order(text);
    const double micros = micros_between(sent, rig.await_state());
    samples.push_back(micros);
    state.SetIterationTime(micros * 1e-6);
    rig.expect_state_with_last_node(order_id + "-n1");  // complete: ready for the next order
    rig.await_state();
  }
  const auto over = std::count_if(samples.begin(), samples.end(), [](double us) { return us > 5000.0; });
  state.counters["over_5ms_per_100"] = 100.0 * static_cast<double>(over) / static_cast<double>(samples.size());
  report_percentiles(state, std::move(samples));
}
BENCHMARK(BM_OrderToFirstStateShowingIt)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

// From report_success of a navigation to the State showing the node reached: handed to the
// vehicle's MQTT client (median_us, p99_us) and as the master receives it from the broker
// (end_to_end_*). Reports are 25 ms apart, so that each State leaves for its own change rather
// than waiting for the previous one's coalescing interval.
void BM_ReportToStateOnBroker(benchmark::State& state) {
  static Rig rig("bench-report", false);
  constexpr std::size_t nodes = 20;
  // The vehicle's progress outlives a run: a repetition ends in the middle of an order, with the
  // next navigation handed out and unanswered, and the next repetition goes on from there (a new
  // order would be refused while that one runs, and its navigation would never come).
  static std::uint64_t count = rig.navigations();
  static int order = 0;
  static std::size_t next_node = nodes;  // past the end: start an order first
  static std::string order_id;
  std::vector<double> samples, end_to_end;
  for (auto _ : state) {
    if (next_node == nodes) {
      order_id = "r" + std::to_string(order++);
      rig.send_order(order_text(rig.serial(), order_id, nodes, rig.next_header()));
      next_node = 1;
    }
    auto execution = rig.take_pending(++count);
    if (!execution) {
      state.SkipWithError("no navigation request within 10 s");
      break;
    }
    std::this_thread::sleep_for(25ms);
    rig.expect_state_with_last_node(order_id + "-n" + std::to_string(next_node++));
    const auto reported = Clock::now();
    execution->report_success();
    end_to_end.push_back(micros_between(reported, rig.await_state()));
    const double micros = micros_between(reported, rig.state_published_at());
    samples.push_back(micros);
    state.SetIterationTime(micros * 1e-6);
  }
  report_end_to_end(state, std::move(end_to_end));
  report_percentiles(state, std::move(samples));
}
BENCHMARK(BM_ReportToStateOnBroker)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// An order of N released nodes, from the master's publish to the State showing the last node
// reached, with a program that reports success at once. Counters: wall time and process CPU per
// node (the vehicle, its client and the master's client; the broker is another process).
void BM_DriveThroughOrder(benchmark::State& state) {
  static Rig rig("bench-drive", true);
  const auto nodes = static_cast<std::size_t>(state.range(0));
  static int order = 0;
  double cpu = 0.0, wall = 0.0;
  for (auto _ : state) {
    const std::string order_id = "d" + std::to_string(order++);
    const std::string text = order_text(rig.serial(), order_id, nodes, rig.next_header());
    rig.expect_state_with_last_node(order_id + "-n" + std::to_string(nodes - 1));
    const double cpu_before = process_cpu_seconds();
    const auto sent = Clock::now();
    rig.send_order(text);
    const auto done = rig.await_state();
    const double seconds = std::chrono::duration<double>(done - sent).count();
    cpu += process_cpu_seconds() - cpu_before;
    wall += seconds;
    state.SetIterationTime(seconds);
    std::this_thread::sleep_for(50ms);  // let the last State's publishing settle
  }
  const double per_node = static_cast<double>(state.iterations()) * static_cast<double>(nodes);
  state.counters["wall_per_node_us"] = wall / per_node * 1e6;
  state.counters["cpu_per_node_us"] = cpu / per_node * 1e6;
}
BENCHMARK(BM_DriveThroughOrder)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
