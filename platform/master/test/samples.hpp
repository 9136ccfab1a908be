#pragma once
// Messages for the master's tests: a vehicle ready for orders, orders along a line of nodes,
// instant actions and a factsheet with limits.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestrun/types/action.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"

namespace kestrun::master::test {

// AUTOMATIC, position initialized, no order, no error.
types::State ready_state();

// Nodes "<id>" at even sequence ids starting at `first_sequence_id`, joined by edges at the odd
// ones between; the first `released` nodes (and the edges between them) are released (all when
// `released` is negative).
types::Order make_order(const std::string& order_id, std::uint32_t update_id,
                        std::initializer_list<std::string> node_ids, int released = -1,
                        std::uint32_t first_sequence_id = 0);

// An update of `base` that continues from its last released node with `more_nodes`.
types::Order make_update(const types::Order& base, std::uint32_t update_id,
                         std::initializer_list<std::string> more_nodes);

// What a vehicle reports right after accepting `order`: the first node traversed, the rest
// ahead; `actions` become WAITING action states.
types::State driving_state(const types::Order& order);

// A State of the order with everything ahead gone: `order` complete at its last released node.
types::State finished_state(const types::Order& order);

types::Action instant_action(const std::string& type, const std::string& id,
                             types::BlockingType blocking = types::BlockingType::NONE);
types::InstantActions instant_actions(std::initializer_list<types::Action> actions);

types::Error error(const std::string& type, types::ErrorLevel level = types::ErrorLevel::WARNING,
                   std::vector<types::ErrorReference> references = {});

// A factsheet offering `instant_types` as instant actions, with the given state interval.
types::Factsheet factsheet(std::initializer_list<std::string> instant_types,
                           float default_state_interval = 1.0f);

// The JSON text of a message, as it goes on the wire.
template <class Message>
std::string to_text(const Message& message) {
  nlohmann::json json;
  types::to_json(json, message);
  return json.dump();
}

}  // namespace kestrun::master::test
