// The master's memory per onboarded vehicle once each was sent many orders: N vehicles played by
// an in-process client (no broker) that answers every order with a State showing it done, so
// the master sends the next at once. Heap in use (mallinfo2) is read after onboarding and after
// the orders; the figures are the growth per vehicle in KiB, min/median/max over a few runs, as
// JSON.
//
//   kestrun_master_memory [vehicles=20] [orders per vehicle=10000] [runs=3]

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <kestrun/master/vda5050_master.hpp>
#include <kestrun/types.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "samples.hpp"
#include "spread.hpp"

namespace {

namespace types = kestrun::types;
using kestrun::master::OrderAssignmentDecision;
using kestrun::master::VDA5050Master;

constexpr const char* manufacturer = "acme";
std::string serial(int n) { return "agv-" + std::to_string(n); }
// Root of one vehicle's topics, such as "uagv/v2/acme/agv-3"; reply() appends "/state" or
// "/connection" and looks the result up as an exact key, so it must match the subscribed topic
// character for character.
std::string topic_base(const std::string& serial_number) {
  return std::string("uagv/v2/") + manufacturer + "/" + serial_number;
}

// Goes through real JSON text, so the handler gets a payload it has to decode, just as it would
// from a broker.
template <class Message>
std::string text_of(const Message& message) {
  nlohmann::json json;
  types::to_json(json, message);
  return json.dump();
}

types::Header header(const std::string& serial_number, std::uint32_t id) {
  types::Header h;
  h.header_id = id;
  h.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  h.version = "2.0.0";
  h.manufacturer = manufacturer;
  h.serial_number = serial_number;
  return h;
}

// An idle vehicle that has done `order_id` (if any), ending on node "n1".
types::State done_state(const std::string& serial_number, std::uint32_t id, const std::string& order_id) {
  types::State state = kestrun::master::test::ready_state();
  state.header = header(serial_number, id);
  state.order_id = order_id;
  // The place reported matches the ends of the route in order(): "n0" at sequence 0 before any
  // order, "n1" at sequence 2 once one is done.
  state.last_node_id = order_id.empty() ? "n0" : "n1";
  state.last_node_sequence_id = order_id.empty() ? 0 : 2;
  state.safety_state.e_stop = types::EStop::NONE;
  return state;
}

// The broker and every vehicle at once: a State answers each order, posted on the thread that
// publishes it (the master only queues it there).
class LoopbackClient : public kestrun::transport::MqttClientInterface {
 public:
  // The callback is copied under the lock and called after its release, because mutex_ is not
  // recursive and a callback that subscribes would otherwise lock it twice.
  void connect() override {
    ConnectionHandler connected;
    {
      std::lock_guard lock(mutex_);
      connected = connected_;
    }
    if (connected) connected("");
  }
  void disconnect() override {}
  bool connected() override { return true; }
  void publish(const std::string& topic, const std::string& message, int, bool) override {
    // Only topics ending in "/order" are answered. The length test comes first because size() - 6
    // would wrap around on a shorter topic.
    if (topic.size() < 6 || topic.compare(topic.size() - 6, 6, "/order") != 0) return;
    types::Order order;
    types::from_json(nlohmann::json::parse(message), order);
    // The answer goes to the serial number in the order's own header, which order() leaves unset,
    // so it relies on the sender having filled it in before publishing.
    const std::string& serial_number = order.header.serial_number;
    reply(serial_number, "state",
          text_of(done_state(serial_number, next_state_id(serial_number), order.order_id)));
  }
  void subscribe(const std::string& topic, MessageHandler handler, int) override {
    std::lock_guard lock(mutex_);
    // Topics are stored as plain keys with no wildcard matching, and a second subscription to the
    // same topic replaces the first handler.
    handlers_[topic] = std::move(handler);
  }
  void unsubscribe(const std::string& topic) override {
    std::lock_guard lock(mutex_);
    handlers_.erase(topic);
  }
  void set_will(const std::string&, const std::string&, int, bool) override {}
  void set_connected_callback(ConnectionHandler handler) override {
    std::lock_guard lock(mutex_);
    connected_ = std::move(handler);
  }

  // Brings a vehicle ONLINE with an idle State.
  void come_online(const std::string& serial_number) {
    types::Connection connection;
    connection.header = header(serial_number, 0);
    connection.connection_state = types::ConnectionState::ONLINE;
    // Sent ahead of the State, so the vehicle is announced as online before it reports that it is
    // idle.
    reply(serial_number, "connection", text_of(connection));
    reply(serial_number, "state", text_of(done_state(serial_number, next_state_id(serial_number), "")));
  }

 private:
  std::uint32_t next_state_id(const std::string& serial_number) {
    std::lock_guard lock(mutex_);
    // Each vehicle counts its own States from 0, the entry being created on first use. The ids
    // have to keep rising, since a State whose id is not newer than the last one taken is dropped.
    return state_ids_[serial_number]++;
  }
  void reply(const std::string& serial_number, const char* topic, const std::string& text) {
    const std::string full = topic_base(serial_number) + "/" + topic;
    MessageHandler handler;
    {
      std::lock_guard lock(mutex_);
      const auto it = handlers_.find(full);
      // A message nobody subscribed to vanishes silently, as it would at a broker.
      if (it == handlers_.end()) return;
      handler = it->second;
    }
    // Runs on the caller's thread with the lock released, so the handler may itself publish or
    // subscribe. For an order this means the State is delivered before publish() returns.
    handler(full, text);
  }

  std::mutex mutex_;
  std::map<std::string, MessageHandler> handlers_;
  std::map<std::string, std::uint32_t> state_ids_;
  ConnectionHandler connected_;
};

// A fully released route of two nodes and one edge, with sequence ids 0, 1, 2 alternating node,
// edge, node. Only the order id changes with n, so each call gives a new order and not an update
// of the last.
types::Order order(int n) {
  types::Order order;
  order.order_id = "order-" + std::to_string(n);
  order.nodes = {types::Node{"n0", 0, true, {}, std::nullopt, std::nullopt},
                 types::Node{"n1", 2, true, {}, std::nullopt, std::nullopt}};
  types::Edge edge;
  edge.edge_id = "e0";
  edge.sequence_id = 1;
  edge.start_node_id = "n0";
  edge.end_node_id = "n1";
  edge.released = true;
  order.edges = {edge};
  return order;
}

// Counts the whole process, so the client's own maps are part of the growth along with the
// master's records.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Waits until `vehicle`'s last State shows `order_id`.
void await_shown(const std::shared_ptr<kestrun::master::AGV>& vehicle, const std::string& order_id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    const auto state = vehicle->get_last_state();
    // An empty id stands for the idle State sent at onboarding, where there is no order whose
    // completion could be checked.
    if (state && state->order_id == order_id && (order_id.empty() || vehicle->is_order_complete())) return;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "no State showed %s\n", order_id.c_str());
      // Ends the program instead of returning, so a stuck run never reaches the printed figures.
      std::exit(1);
    }
    std::this_thread::yield();
  }
}

// One run: the heap's growth per vehicle, after onboarding and after the orders.
std::pair<double, double> run(int vehicles, int orders) {
  auto client = std::make_shared<LoopbackClient>();
  auto master = VDA5050Master::make(client);
  master->connect();
  // Read after connecting, so what the master and client allocate up to then stays out of the
  // per-vehicle growth.
  const std::size_t before = heap_in_use();
  std::vector<std::shared_ptr<kestrun::master::AGV>> records;
  for (int v = 0; v < vehicles; ++v) {
    master->onboard_agv(manufacturer, serial(v), 10, true);
    // Has to follow onboarding, because reply() discards messages for topics without a handler.
    client->come_online(serial(v));
    records.push_back(master->get_agv(manufacturer, serial(v)));
  }
  // States are taken in on another thread, so the heap is read only once every vehicle's idle
  // State has arrived.
  for (const auto& record : records) await_shown(record, "");
  const std::size_t onboarded = heap_in_use();
  for (int n = 0; n < orders; ++n) {
    const types::Order next = order(n);
    for (int v = 0; v < vehicles; ++v) {
      // The vehicle must have finished its previous order, or the next would not be sent at once.
      // The first round needs no wait here, as the idle States were awaited above.
      if (n > 0) await_shown(records[v], "order-" + std::to_string(n - 1));
      const auto result = master->assign_order(manufacturer, serial(v), next);
      if (result.decision != OrderAssignmentDecision::ASSIGNED) {
        std::fprintf(stderr, "order %d for %s: %s\n", n, serial(v).c_str(),
                     std::string(to_string(result.decision)).c_str());
        std::exit(1);
      }
    }
  }
  for (const auto& record : records) await_shown(record, "order-" + std::to_string(orders - 1));
  // Read while the master is still connected and the vehicle records are alive, so what they hold
  // is counted.
  const std::size_t after = heap_in_use();
  master->disconnect();
  // Both figures start from the same baseline, so the second includes the first. With 20 vehicles,
  // growth of 200,000 bytes at onboarding and 600,000 by the end gives 10,000 and 30,000.
  return {static_cast<double>(onboarded - before) / vehicles, static_cast<double>(after - before) / vehicles};
}

}  // namespace

int main(int argc, char** argv) {
  const int vehicles = argc > 1 ? std::atoi(argv[1]) : 20;
  const int orders = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  kestrun::bench::Spread onboarded, sent;
  for (int r = 0; r < runs; ++r) {
    const auto [at_onboarding, after_orders] = run(vehicles, orders);
    // Bytes to KiB: 30,720 bytes per vehicle is recorded as 30.
    onboarded.values.push_back(at_onboarding / 1024.0);
    sent.values.push_back(after_orders / 1024.0);
  }
  std::printf(
      "{\"vehicles\": %d, \"orders_each\": %d, \"runs\": %d, \"kib_per_vehicle_onboarded\": %s, "
      "\"kib_per_vehicle_after_orders\": %s}\n",
      vehicles, orders, runs, onboarded.json(1).c_str(), sent.json(1).c_str());
  return 0;
}
