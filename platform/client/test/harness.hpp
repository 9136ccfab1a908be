/*
 * Lets a test play both ends of the protocol around one vehicle. OrderBuilder makes an order,
 * Master stamps a header on it and publishes it, the vehicle calls the handlers that Program
 * registered, and the States it publishes come back to Master, where await_state looks for the
 * expected one. Network callbacks and handlers only record under a mutex, and the test thread
 * reads copies. Master and vehicle meet through the serial number, so both must get the same one.
 * Attach the Program and create the Master before starting the vehicle if the test must see
 * everything from the beginning.
 */
#pragma once
// A vehicle (client adapter over a default client) and a bare default client playing its master,
// on the shared private broker. Each test names its own serial number.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kestrun/client/adapter/adapter.hpp"
#include "kestrun/testing/broker.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"
#include "message_log.hpp"

namespace kestrun::client::adapter::test {

using json = nlohmann::json;
using kestrun::testing::eventually;
using kestrun::testing::shared_broker;

// Builds orders: nodes "n0", "n1", ... joined by edges "e0", "e1", ...; the first `released`
// nodes (and the edges before them) are released.
struct OrderBuilder {
  types::Order order;

  // With 3 nodes and 2 released, the sequence is n0 (0), e0 (1), n1 (2), e1 (3), n2 (4), where e1
  // and n2 form the horizon. `first_index` shifts names and sequence ids for an update: 2 starts
  // at n2 with sequence id 4. `released` still counts from the start of this order, not from n0.
  OrderBuilder(std::string order_id, std::size_t nodes, std::size_t released, std::uint32_t update_id = 0,
               std::size_t first_index = 0) {
    order.order_id = std::move(order_id);
    order.order_update_id = update_id;
    for (std::size_t k = 0; k < nodes; ++k) {
      const std::size_t i = first_index + k;
      types::Node node;
      node.node_id = "n" + std::to_string(i);
      node.sequence_id = static_cast<std::uint32_t>(2 * i);
      node.released = k < released;
      node.node_position = types::NodePosition{};
      node.node_position->x = static_cast<double>(i);
      node.node_position->y = 0.5;
      node.node_position->theta = 0.25;
      node.node_position->map_id = "floor";
      // The first node has no edge before it; skipping it also keeps i - 1 from wrapping when
      // `first_index` is 0.
      if (k > 0) {
        types::Edge edge;
        edge.edge_id = "e" + std::to_string(i - 1);
        edge.sequence_id = static_cast<std::uint32_t>(2 * i - 1);
        edge.start_node_id = "n" + std::to_string(i - 1);
        edge.end_node_id = node.node_id;
        // Takes the flag of the node it leads to, as structural_fault demands.
        edge.released = node.released;
        order.edges.push_back(std::move(edge));
      }
      order.nodes.push_back(std::move(node));
    }
  }

  static types::Action action(std::string id, std::string type = "pick") {
    types::Action a;
    a.action_id = std::move(id);
    a.action_type = std::move(type);
    a.blocking_type = types::BlockingType::HARD;
    return a;
  }
  // `k` is the position in this order, not the number in the node's name: with `first_index` 2,
  // position 0 is n2. A position past the end throws.
  OrderBuilder& node_action(std::size_t k, std::string id, std::string type = "pick") {
    order.nodes.at(k).actions.push_back(action(std::move(id), std::move(type)));
    return *this;
  }
  // Edge `k` leads from the node at position k to the one at k + 1.
  OrderBuilder& edge_action(std::size_t k, std::string id, std::string type = "lift") {
    order.edges.at(k).actions.push_back(action(std::move(id), std::move(type)));
    return *this;
  }
  // Returns a copy, so a test can extend the builder further and build again.
  types::Order build() const { return order; }
};

inline types::InstantActions instant(std::vector<types::Action> actions) {
  types::InstantActions message;
  message.actions = std::move(actions);
  return message;
}

inline types::Action instant_action(std::string id, std::string type,
                                    std::vector<types::ActionParameter> parameters = {}) {
  types::Action action = OrderBuilder::action(std::move(id), std::move(type));
  action.blocking_type = types::BlockingType::NONE;
  // Without parameters the field is left untouched instead of being set to an empty list.
  if (!parameters.empty()) action.action_parameters = std::move(parameters);
  return action;
}

// The result points into `state`, so keep that State in a variable for as long as the pointer is
// used; null when the id is not reported.
inline const types::ActionState* find_action(const types::State& state, const std::string& id) {
  for (const auto& action : state.action_states) {
    if (action.action_id == id) return &action;
  }
  return nullptr;
}

// Returns a value, so it may be called on a temporary State; nothing means the action is not
// reported, which differs from any status.
inline std::optional<types::ActionStatus> action_status(const types::State& state, const std::string& id) {
  const auto* action = find_action(state, id);
  return action ? std::optional(action->action_status) : std::nullopt;
}

inline const types::Error* find_error(const types::State& state, const std::string& type) {
  for (const auto& error : state.errors) {
    if (error.error_type == type) return &error;
  }
  return nullptr;
}

// Keeps the State's order, so a test can compare the remaining route as a list.
inline std::vector<std::string> node_ids(const types::State& state) {
  std::vector<std::string> ids;
  for (const auto& node : state.node_states) ids.push_back(node.node_id);
  return ids;
}

inline std::vector<std::string> edge_ids(const types::State& state) {
  std::vector<std::string> ids;
  for (const auto& edge : state.edge_states) ids.push_back(edge.edge_id);
  return ids;
}

// The master's side: sends orders and instant actions, sees everything the vehicle writes.
class Master {
 public:
  explicit Master(std::string serial)
      : serial_(std::move(serial)),
        base_("uagv/v2/acme/" + serial_),
        client_(transport::create_default_client_unique(shared_broker().address(), serial_ + "-master")) {
    client_->connect();
    // The wildcard also matches the topics this Master publishes on, so the log can hold its own
    // orders and instant actions beside the vehicle's messages.
    client_->subscribe(
        base_ + "/#",
        [this, record = log_.recorder()](const std::string& topic, const std::string& payload) {
          record(topic, payload);
          static const std::string suffix = "/state";
          // The length test comes first because the subtraction would wrap on a topic shorter than
          // the suffix. The slash in the suffix keeps out a last level that merely ends in
          // "state".
          if (topic.size() >= suffix.size() &&
              topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::lock_guard lock(arrived_mutex_);
            // Keeps only the text; a payload that does not parse then throws in the test's thread,
            // not in this callback.
            arrived_.push_back(payload);
            ++arrived_count_;
          }
        },
        1);
  }

  const std::string& serial() const { return serial_; }
  kestrun::test::MessageLog& log() { return log_; }

  // Taken by value, because any header the caller filled in is overwritten.
  void send(types::Order order) {
    order.header = header();
    client_->publish(base_ + "/order", json(order).dump(), 0, false);
  }
  void send(types::InstantActions actions) {
    actions.header = header();
    client_->publish(base_ + "/instantActions", json(actions).dump(), 0, false);
  }
  // Adds no header and builds no JSON, so a test can send malformed text or use another topic
  // below the base.
  void send_raw(const std::string& topic, const std::string& text) {
    client_->publish(base_ + "/" + topic, text, 0, false);
  }

  // Every State so far, in the order received. Each is parsed once, so that waiting on a long
  // run of States costs the test thread (and the MQTT thread that records them) little.
  std::vector<types::State> states() const {
    // Locks are taken in the order parsed_mutex_, then arrived_mutex_ inside parse_arrived. The
    // callback takes only the second, so parsing does not hold it up.
    std::lock_guard lock(parsed_mutex_);
    parse_arrived();
    return parsed_;
  }

  // The first State (from the `from`-th on) for which `condition` holds, waiting up to `timeout`.
  // Each State is tested once. `condition` must not call back into this Master.
  std::optional<types::State> await_state(
      const std::function<bool(const types::State&)>& condition, std::size_t from = 0,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::optional<types::State> found;
    // Lives outside the polled lambda, so each poll goes on where the last one stopped. The lambda
    // holds parsed_mutex_, which is not recursive; that is why `condition` must not call states()
    // or await_state().
    std::size_t next = from;
    eventually(
        [&] {
          std::lock_guard lock(parsed_mutex_);
          parse_arrived();
          for (; next < parsed_.size(); ++next) {
            if (condition(parsed_[next])) {
              found = parsed_[next];
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  // Counts States not yet parsed as well. Taken before a step and passed to await_state as `from`,
  // it leaves out earlier States: after 5 States, 5 starts at the sixth.
  std::size_t state_count() const {
    std::lock_guard lock(arrived_mutex_);
    return arrived_count_;
  }

 private:
  types::Header header() {
    types::Header h;
    // Orders and instant actions share this counter, which no mutex guards, so send from one
    // thread at a time.
    h.header_id = next_header_++;
    h.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    h.version = "2.0.0";
    h.manufacturer = "acme";
    h.serial_number = serial_;
    return h;
  }

  // Parses the States recorded since the last call onto parsed_; parsed_mutex_ is held.
  void parse_arrived() const {
    std::vector<std::string> texts;
    {
      std::lock_guard lock(arrived_mutex_);
      // Swapping keeps the lock short; parsing happens after its release, while the callback can
      // go on recording.
      texts.swap(arrived_);
    }
    for (const auto& text : texts) parsed_.push_back(json::parse(text).get<types::State>());
  }

  std::string serial_, base_;
  kestrun::test::MessageLog log_;
  mutable std::mutex arrived_mutex_;          // guards arrived_ and arrived_count_
  mutable std::vector<std::string> arrived_;  // State payloads recorded, not yet parsed
  std::size_t arrived_count_ = 0;
  mutable std::mutex parsed_mutex_;  // guards parsed_
  mutable std::vector<types::State> parsed_;
  // Declared after the log, the mutexes and the lists its callback uses, so it is destroyed before
  // them.
  std::unique_ptr<transport::MqttClientInterface> client_;
  std::uint32_t next_header_ = 0;
};

// What the vehicle's program was asked, in order; reports go back through the kept executions.
class Program {
 public:
  // Holds the execution, so a test can report on the request long after the handler has returned.
  struct Navigation {
    NodeRequest node;
    std::optional<EdgeRequest> edge;
    std::shared_ptr<OrderExecution> execution;
  };
  struct ActionCall {
    ActionRequest action;
    std::shared_ptr<ActionExecution> execution;
  };
  struct Localization {
    LocalizationRequest request;
    std::shared_ptr<ActionExecution> execution;
  };

  // With `answer_at_once`, every request is reported successful inside its handler.
  void attach(Adapter& adapter, bool answer_at_once, bool with_localize = true) {
    // The handlers capture `this`, so the Program must outlive every call the adapter makes to
    // them.
    adapter.on_navigate([this, answer_at_once](NodeRequest node, std::optional<EdgeRequest> edge,
                                               std::shared_ptr<OrderExecution> execution) {
      // Reports before taking mutex_, so no lock of this class is held while calling into the
      // adapter.
      if (answer_at_once) execution->report_success();
      std::lock_guard lock(mutex_);
      // Built before node and edge are moved away below. A drive to n1 over e0 reads
      // "navigate:n1/e0"; one without an edge reads "navigate:n0".
      log_.push_back("navigate:" + node.node_id() + (edge ? "/" + edge->edge().edge_id : ""));
      navigations_.push_back({std::move(node), std::move(edge), std::move(execution)});
    });
    adapter.on_action(
        [this, answer_at_once](ActionRequest action, std::shared_ptr<ActionExecution> execution) {
          if (answer_at_once) execution->report_success();
          std::lock_guard lock(mutex_);
          log_.push_back("action:" + action.action_id());
          actions_.push_back({std::move(action), std::move(execution)});
        });
    // When false, no handler is registered, for tests of a vehicle that cannot localize.
    if (with_localize) {
      adapter.on_localize(
          [this, answer_at_once](LocalizationRequest request, std::shared_ptr<ActionExecution> execution) {
            if (answer_at_once) execution->report_success();
            std::lock_guard lock(mutex_);
            log_.push_back("localize:" + request.map_id());
            localizations_.push_back({std::move(request), std::move(execution)});
          });
    }
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::size_t navigation_count() const {
    std::lock_guard lock(mutex_);
    return navigations_.size();
  }
  std::size_t action_count() const {
    std::lock_guard lock(mutex_);
    return actions_.size();
  }
  std::size_t localization_count() const {
    std::lock_guard lock(mutex_);
    return localizations_.size();
  }
  // Throws when the call has not come yet, so wait for navigation_count() to exceed `i` first. The
  // copy shares the execution, so reporting through it reaches the vehicle.
  Navigation navigation(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return navigations_.at(i);
  }
  ActionCall action(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return actions_.at(i);
  }
  Localization localization(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return localizations_.at(i);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<Navigation> navigations_;
  std::vector<ActionCall> actions_;
  std::vector<Localization> localizations_;
};

// The names given here must match the base topic in Master. The vehicle connects under the bare
// serial and Master under one ending in "-master", so the broker can tell them apart. The adapter
// comes back not started, which leaves time to attach a Program.
inline std::shared_ptr<Adapter> make_vehicle(const std::string& serial) {
  auto client = transport::create_default_client_shared(shared_broker().address(), serial);
  return Adapter::make(execution::ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", serial));
}

}  // namespace kestrun::client::adapter::test
