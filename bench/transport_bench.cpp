// Messages through a private mosquitto on loopback: the default client publishing to a default
// client subscribed with a wildcard, side by side with Paho's own asynchronous client doing the
// same (its message callback counting on Paho's thread, where the default client hands each
// message to its dispatcher thread first). One iteration is a burst of messages, all received.
//
//   BM_Throughput_<client>/<payload bytes>/<qos>   items_per_second = messages per second
//   BM_Latency_DefaultClient                       one QoS 0 message at a time; counters p50_us, p99_us

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mqtt/async_client.h>

#include "kestrun/testing/broker.hpp"
#include "kestrun/transport/mqtt_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int burst = 500;  // below mosquitto's default queue limit for one subscriber

kestrun::testing::Broker& broker() {
  static kestrun::testing::Broker started;
  return started;
}

// Counts arrivals; the benchmark thread waits until a burst is complete.
class Arrivals {
 public:
  void arrived() {
    if (++count_ >= target_) {
      std::lock_guard lock(mutex_);
      done_.notify_one();
    }
  }
  void expect(long long total) { target_ = total; }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return count_ >= target_; });
  }
  long long count() const { return count_; }

 private:
  std::atomic<long long> count_{0};
  std::atomic<long long> target_{0};
  std::mutex mutex_;
  std::condition_variable done_;
};

std::string topic_root(const char* client, int64_t bytes, int64_t qos) {
  return std::string("bench/") + client + "/" + std::to_string(bytes) + "/" + std::to_string(qos);
}

void BM_Throughput_DefaultClient(benchmark::State& state) {
  const auto bytes = state.range(0);
  const int qos = static_cast<int>(state.range(1));
  const std::string root = topic_root("default", bytes, qos);
  Arrivals arrivals;
  auto subscriber = kestrun::transport::create_default_client_unique(broker().address(), "bench-default-sub");
  subscriber->connect();
  subscriber->subscribe(root + "/+", [&](const std::string&, const std::string&) { arrivals.arrived(); }, qos);
  auto publisher = kestrun::transport::create_default_client_unique(broker().address(), "bench-default-pub");
  publisher->connect();
  const std::string payload(bytes, 'x');
  const std::string topic = root + "/data";
  long long sent = 0;
  for (auto _ : state) {
    sent += burst;
    arrivals.expect(sent);
    for (int i = 0; i < burst; ++i) publisher->publish(topic, payload, qos, false);
    if (!arrivals.wait(30s)) state.SkipWithError("messages were lost");
  }
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * bytes);
}

void BM_Throughput_BarePaho(benchmark::State& state) {
  const auto bytes = state.range(0);
  const int qos = static_cast<int>(state.range(1));
  const std::string root = topic_root("paho", bytes, qos);
  // The same creation and connection options as the default client.
  const mqtt::create_options create(MQTTVERSION_3_1_1, 1 << 20);
  auto options = mqtt::connect_options_builder()
                     .mqtt_version(MQTTVERSION_3_1_1)
                     .clean_session(true)
                     .keep_alive_interval(10s)
                     .automatic_reconnect(1s, 2s)
                     .finalize();
  Arrivals arrivals;
  mqtt::async_client subscriber(broker().address(), "bench-paho-sub", create, nullptr);
  subscriber.set_message_callback([&](mqtt::const_message_ptr) { arrivals.arrived(); });
  subscriber.connect(options)->wait();
  subscriber.subscribe(root + "/+", qos)->wait();
  mqtt::async_client publisher(broker().address(), "bench-paho-pub", create, nullptr);
  publisher.connect(options)->wait();
  const std::string payload(bytes, 'x');
  const std::string topic = root + "/data";
  long long sent = 0;
  for (auto _ : state) {
    sent += burst;
    arrivals.expect(sent);
    for (int i = 0; i < burst; ++i) publisher.publish(topic, payload.data(), payload.size(), qos, false);
    if (!arrivals.wait(30s)) state.SkipWithError("messages were lost");
  }
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * bytes);
  publisher.disconnect()->wait();
  subscriber.disconnect()->wait();
}

// Publish to handler, one 100-byte QoS 0 message at a time.
void BM_Latency_DefaultClient(benchmark::State& state) {
  Arrivals arrivals;
  auto subscriber = kestrun::transport::create_default_client_unique(broker().address(), "bench-latency-sub");
  subscriber->connect();
  subscriber->subscribe("bench/latency/+", [&](const std::string&, const std::string&) { arrivals.arrived(); }, 0);
  auto publisher = kestrun::transport::create_default_client_unique(broker().address(), "bench-latency-pub");
  publisher->connect();
  const std::string payload(100, 'x');
  std::vector<double> latencies_us;
  long long sent = 0;
  for (auto _ : state) {
    arrivals.expect(++sent);
    const auto start = Clock::now();
    publisher->publish("bench/latency/data", payload, 0, false);
    if (!arrivals.wait(5s)) {
      state.SkipWithError("a message was lost");
      break;
    }
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  state.SetItemsProcessed(sent);
}

void payloads_and_qos(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"bytes", "qos"});
  for (int64_t bytes : {100, 10240})
    for (int64_t qos : {0, 1}) benchmark->Args({bytes, qos});
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Throughput_DefaultClient)->Apply(payloads_and_qos);
BENCHMARK(BM_Throughput_BarePaho)->Apply(payloads_and_qos);
BENCHMARK(BM_Latency_DefaultClient)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

BENCHMARK_MAIN();
