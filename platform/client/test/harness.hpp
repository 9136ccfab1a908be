#pragma once
// A vehicle (client adapter over a default client) and a bare default client playing its master,
// on the shared private broker. Each test names its own serial number.

#include <gtest/gtest.h>

#include <atomic>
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
      if (k > 0) {
        types::Edge edge;
        edge.edge_id = "e" + std::to_string(i - 1);
        edge.sequence_id = static_cast<std::uint32_t>(2 * i - 1);
        edge.start_node_id = "n" + std::to_string(i - 1);
        edge.end_node_id = node.node_id;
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
  OrderBuilder& node_action(std::size_t k, std::string id, std::string type = "pick") {
    order.nodes.at(k).actions.push_back(action(std::move(id), std::move(type)));
    return *this;
  }
  OrderBuilder& edge_action(std::size_t k, std::string id, std::string type = "lift") {
    order.edges.at(k).actions.push_back(action(std::move(id), std::move(type)));
    return *this;
  }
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
  if (!parameters.empty()) action.action_parameters = std::move(parameters);
  return action;
}

inline const types::ActionState* find_action(const types::State& state, const std::string& id) {
  for (const auto& action : state.action_states) {
    if (action.action_id == id) return &action;
  }
  return nullptr;
}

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
    client_->subscribe(base_ + "/#", log_.recorder(), 1);
  }

  const std::string& serial() const { return serial_; }
  kestrun::test::MessageLog& log() { return log_; }

  void send(types::Order order) {
    order.header = header();
    client_->publish(base_ + "/order", json(order).dump(), 0, false);
  }
  void send(types::InstantActions actions) {
    actions.header = header();
    client_->publish(base_ + "/instantActions", json(actions).dump(), 0, false);
  }
  void send_raw(const std::string& topic, const std::string& text) {
    client_->publish(base_ + "/" + topic, text, 0, false);
  }

  std::vector<types::State> states() const {
    std::vector<types::State> decoded;
    for (const auto& text : log_.of_type("state")) decoded.push_back(json::parse(text).get<types::State>());
    return decoded;
  }

  // The first State (from the `from`-th on) for which `condition` holds, waiting up to 5 s.
  std::optional<types::State> await_state(const std::function<bool(const types::State&)>& condition,
                                          std::size_t from = 0) const {
    std::optional<types::State> found;
    eventually([&] {
      const auto all = states();
      for (std::size_t i = from; i < all.size(); ++i) {
        if (condition(all[i])) {
          found = all[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::size_t state_count() const { return log_.of_type("state").size(); }

 private:
  types::Header header() {
    types::Header h;
    h.header_id = next_header_++;
    h.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    h.version = "2.0.0";
    h.manufacturer = "acme";
    h.serial_number = serial_;
    return h;
  }

  std::string serial_, base_;
  kestrun::test::MessageLog log_;
  std::unique_ptr<transport::MqttClientInterface> client_;
  std::uint32_t next_header_ = 0;
};

// What the vehicle's program was asked, in order; reports go back through the kept executions.
class Program {
 public:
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
    adapter.on_navigate([this, answer_at_once](NodeRequest node, std::optional<EdgeRequest> edge,
                                               std::shared_ptr<OrderExecution> execution) {
      if (answer_at_once) execution->report_success();
      std::lock_guard lock(mutex_);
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

inline std::shared_ptr<Adapter> make_vehicle(const std::string& serial) {
  auto client = transport::create_default_client_shared(shared_broker().address(), serial);
  return Adapter::make(execution::ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", serial));
}

}  // namespace kestrun::client::adapter::test
