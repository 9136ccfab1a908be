// Publish → handler latency through a private mosquitto on loopback: the default client against
// a bare Paho C client whose sockets have TCP_NODELAY, one message at a time, in interleaved rounds.
// Prints one JSON object: per case (client, QoS) the min/median/max over the rounds of each
// round's median and 99th percentile, in microseconds.
//
//   kestrun_transport_latency [rounds] [messages per round]

#include <MQTTAsync.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrun/testing/broker.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "paho_workarounds.hpp"
#include "spread.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The moment a message reached its handler; the publishing thread waits for it.
class Arrival {
 public:
  // The clock is read before the mutex is taken, so neither waiting for the lock nor waking the
  // publishing thread counts as latency.
  void arrived() {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    at_ = now;
    done_ = true;
    changed_.notify_one();
  }
  // Has to run before the publish. Left out, the previous message's done_ would end the next wait
  // at once with an old time; run after the publish, it could wipe out an arrival that had already
  // come.
  void reset() {
    std::lock_guard lock(mutex_);
    done_ = false;
  }
  // Returns false after 5 s and leaves at untouched. The predicate covers a message that arrived
  // before the wait began as well as spurious wakeups.
  bool wait(Clock::time_point& at) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 5s, [this] { return done_; })) return false;
    at = at_;
    return true;
  }

 private:
  // Guards done_ and at_, which the receiving thread writes and the publishing thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  Clock::time_point at_;
};

// One publisher and one subscriber of a kind; publish() sends one message to the subscriber.
struct Pair {
  virtual ~Pair() = default;
  virtual void publish(const std::string& payload, int qos) = 0;
  // One slot serves both QoS levels, so a pair may have only one message under way at a time.
  Arrival arrival;
};

// The handlers capture this, so the object must stay where it was built. The arrival sits in the
// base and is therefore destroyed after both clients.
struct DefaultPair : Pair {
  std::unique_ptr<kestrun::transport::MqttClientInterface> subscriber, publisher;
  explicit DefaultPair(const std::string& address) {
    subscriber = kestrun::transport::create_default_client_unique(address, "latency-default-sub");
    subscriber->connect();
    // Each QoS has its own topic, subscribed at that same level, because a broker delivers at the
    // lower of the publish and subscription levels.
    for (int qos : {0, 1})
      subscriber->subscribe("latency/default/" + std::to_string(qos),
                            [this](const std::string&, const std::string&) { arrival.arrived(); }, qos);
    publisher = kestrun::transport::create_default_client_unique(address, "latency-default-pub");
    publisher->connect();
  }
  void publish(const std::string& payload, int qos) override {
    publisher->publish("latency/default/" + std::to_string(qos), payload, qos, false);
  }
};

// Paho's C client as it comes, callbacks on Paho's receive thread.
struct BarePahoPair : Pair {
  MQTTAsync subscriber = nullptr, publisher = nullptr;

  static int on_message(void* context, char* topic, int, MQTTAsync_message* message) {
    // Noted before the frees, so that they stay out of the measured time.
    static_cast<BarePahoPair*>(context)->arrival.arrived();
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    // Returning 1 tells Paho that the message was taken, which makes freeing the message and its
    // topic this function's job.
    return 1;
  }
  // Turns the asynchronous connect into a blocking one. The callbacks write to result on this
  // stack frame, so the function must not return before one of them has run.
  static void connect_and_wait(MQTTAsync client) {
    std::atomic<int> result{0};  // 1 connected, -1 failed
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.cleansession = 1;
    options.keepAliveInterval = 10;
    options.context = &result;
    options.onSuccess = [](void* context, MQTTAsync_successData*) { *static_cast<std::atomic<int>*>(context) = 1; };
    options.onFailure = [](void* context, MQTTAsync_failureData*) { *static_cast<std::atomic<int>*>(context) = -1; };
    // Success here means only that the request was accepted; the outcome comes later through the
    // callbacks.
    if (MQTTAsync_connect(client, &options) != MQTTASYNC_SUCCESS) throw std::runtime_error("bare connect");
    while (result == 0) std::this_thread::sleep_for(1ms);
    if (result < 0) throw std::runtime_error("bare connect failed");
  }
  explicit BarePahoPair(const std::string& address) {
    MQTTAsync_create(&subscriber, address.c_str(), "latency-bare-sub", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    // Paho wants the callbacks set before the client connects.
    MQTTAsync_setCallbacks(subscriber, this, nullptr, on_message, nullptr);
    connect_and_wait(subscriber);
    for (int qos : {0, 1}) {
      const std::string topic = "latency/bare/" + std::to_string(qos);
      // Lives for one pass of the loop, which waits for the callback that writes to it before
      // going on to the next topic.
      std::atomic<bool> done{false};
      MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
      options.context = &done;
      options.onSuccess = [](void* context, MQTTAsync_successData*) { *static_cast<std::atomic<bool>*>(context) = true; };
      MQTTAsync_subscribe(subscriber, topic.c_str(), qos, &options);
      while (!done) std::this_thread::sleep_for(1ms);
    }
    MQTTAsync_create(&publisher, address.c_str(), "latency-bare-pub", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    connect_and_wait(publisher);
    // Done after both connects, since there is no socket to set the option on before. The ids
    // repeat those given at creation. A client whose session is not found keeps its socket as it
    // is.
    for (const auto& [client, id] : {std::pair{subscriber, "latency-bare-sub"}, std::pair{publisher, "latency-bare-pub"}})
      if (const auto session = kestrun::transport::paho_session(client, id, address))
        kestrun::transport::set_tcp_nodelay(*session);
  }
  // The disconnect only starts here, so the pause gives it time to go out before the client is
  // destroyed. The publisher goes first.
  ~BarePahoPair() override {
    for (MQTTAsync* client : {&publisher, &subscriber}) {
      MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
      MQTTAsync_disconnect(*client, &options);
      std::this_thread::sleep_for(50ms);
      MQTTAsync_destroy(client);
    }
  }
  // Paho copies the payload and topic during the send, so both may be locals or belong to the
  // caller. The cast is needed because the C struct has no const pointer. A send that is refused
  // shows up as a timeout in Arrival::wait.
  void publish(const std::string& payload, int qos) override {
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = qos;
    const std::string topic = "latency/bare/" + std::to_string(qos);
    MQTTAsync_sendMessage(publisher, topic.c_str(), &message, nullptr);
  }
};

using kestrun::bench::Spread;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int messages = argc > 2 ? std::atoi(argv[2]) : 400;
  // Declared before the pairs so that it is destroyed after them and still runs while they
  // disconnect.
  kestrun::testing::Broker broker;
  BarePahoPair bare(broker.address());
  DefaultPair kestrun_client(broker.address());
  const std::string payload(200, 'x');
  struct Case {
    const char* name;
    // Not owned; points to one of the two pairs above, each shared by a QoS 1 and a QoS 0 case.
    Pair* pair;
    int qos;
    // Each gets one value per round.
    Spread medians, p99s;
  };
  // This order is both the running order within a round and the order of the keys in the output.
  std::vector<Case> cases = {{"default_qos1", &kestrun_client, 1, {}, {}},
                             {"bare_paho_qos1", &bare, 1, {}, {}},
                             {"default_qos0", &kestrun_client, 0, {}, {}},
                             {"bare_paho_qos0", &bare, 0, {}, {}}};
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      std::vector<double> latencies;
      for (int i = 0; i < messages; ++i) {
        c.pair->arrival.reset();
        // Taken before the call, so the time spent inside publish is part of the latency.
        const auto start = Clock::now();
        c.pair->publish(payload, c.qos);
        Clock::time_point at;
        if (!c.pair->arrival.wait(at)) {
          std::fprintf(stderr, "%s: a message was lost\n", c.name);
          // One lost message ends the whole run, with nothing on stdout for a reader to mistake
          // for a result.
          return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(at - start).count());
      }
      std::sort(latencies.begin(), latencies.end());
      // With 400 messages the median is element 200 of the sorted list, the upper of the two
      // middle ones, and the 99th percentile is element 396, with three slower samples above it.
      c.medians.values.push_back(latencies[latencies.size() / 2]);
      c.p99s.values.push_back(latencies[latencies.size() * 99 / 100]);
    }
  }
  std::printf("{");
  for (std::size_t i = 0; i < cases.size(); ++i)
    std::printf("%s\"%s\": {\"median_us\": %s, \"p99_us\": %s}", i ? ", " : "", cases[i].name,
                cases[i].medians.json(1).c_str(), cases[i].p99s.json(1).c_str());
  std::printf("}\n");
  return 0;
}
