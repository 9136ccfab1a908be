/*
 * Builds the protocol messages as plain values, with no state kept between calls. An order is laid
 * out first, and the update and both kinds of order State are then derived from its nodes, edges
 * and release flags, so their ids and sequence numbers agree with it. Both of those States start
 * from the idle one, so a change to its mode, position or battery charge reaches them too. Fields
 * not set here keep the defaults of their types.
 */
#include "samples.hpp"

namespace kestrun::master::test {

types::State ready_state() {
  types::State state;
  state.operating_mode = types::OperatingMode::AUTOMATIC;
  types::AGVPosition position;
  position.position_initialized = true;
  position.map_id = "map";
  state.agv_position = position;
  state.battery_state.battery_charge = 80.0;
  return state;
}

types::Order make_order(const std::string& order_id, std::uint32_t update_id,
                        std::initializer_list<std::string> node_ids, int released,
                        std::uint32_t first_sequence_id) {
  types::Order order;
  order.order_id = order_id;
  order.order_update_id = update_id;
  const int count = static_cast<int>(node_ids.size());
  // With three nodes and `released` 2, indexes 0 and 1 are released and index 2 is horizon; -1
  // gives 3, so all are released.
  const int released_count = released < 0 ? count : released;
  int index = 0;
  std::uint32_t sequence = first_sequence_id;
  for (const auto& id : node_ids) {
    if (index > 0) {
      types::Edge edge;
      edge.edge_id = order.nodes.back().node_id + "-" + id;
      // `sequence` already belongs to the node about to be added, so one less falls between the
      // two nodes: from 0, a is 0, a-b is 1 and b is 2.
      edge.sequence_id = sequence - 1;
      edge.start_node_id = order.nodes.back().node_id;
      edge.end_node_id = id;
      // An edge shares the release flag of the node it leads to, so the edge into the first
      // horizon node is horizon as well.
      edge.released = index < released_count;
      order.edges.push_back(edge);
    }
    types::Node node;
    node.node_id = id;
    node.sequence_id = sequence;
    node.released = index < released_count;
    types::NodePosition position;
    position.x = index;
    position.map_id = "map";
    node.node_position = position;
    order.nodes.push_back(node);
    sequence += 2;
    ++index;
  }
  return order;
}

// The base needs at least one released node, because the update starts at that node and repeats
// its id and sequence id. For a, b, c with two released and "c" added, it holds b at 2, b-c at 3
// and c at 4, all released. Unlike nodes from make_order, these get no position.
types::Order make_update(const types::Order& base, std::uint32_t update_id,
                         std::initializer_list<std::string> more_nodes) {
  const types::Node* stitch = nullptr;
  for (const auto& node : base.nodes) {
    // Each match overwrites the one before, so the last released node in list order remains.
    if (node.released) stitch = &node;
  }
  std::initializer_list<std::string> none{};
  types::Order update = make_order(base.order_id, update_id, none);
  std::vector<std::string> ids{stitch->node_id};
  ids.insert(ids.end(), more_nodes.begin(), more_nodes.end());
  std::uint32_t sequence = stitch->sequence_id;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) {
      types::Edge edge;
      edge.edge_id = ids[i - 1] + "-" + ids[i];
      edge.sequence_id = sequence - 1;
      edge.start_node_id = ids[i - 1];
      edge.end_node_id = ids[i];
      edge.released = true;
      update.edges.push_back(edge);
    }
    types::Node node;
    node.node_id = ids[i];
    node.sequence_id = sequence;
    node.released = true;
    update.nodes.push_back(node);
    sequence += 2;
  }
  return update;
}

// The order must have at least one node, as the first is reported as the last one passed.
types::State driving_state(const types::Order& order) {
  types::State state = ready_state();
  state.order_id = order.order_id;
  state.order_update_id = order.order_update_id;
  state.last_node_id = order.nodes.front().node_id;
  state.last_node_sequence_id = order.nodes.front().sequence_id;
  // Starts at 1 because the first node already counts as reached; horizon nodes are listed too,
  // with their flag unset.
  for (std::size_t i = 1; i < order.nodes.size(); ++i) {
    const auto& node = order.nodes[i];
    state.node_states.push_back({node.node_id, node.sequence_id, std::nullopt, std::nullopt, node.released});
  }
  for (const auto& edge : order.edges) {
    state.edge_states.push_back({edge.edge_id, edge.sequence_id, std::nullopt, edge.released, std::nullopt});
  }
  // Includes the first node's actions, though that node is no longer ahead. Actions on edges are
  // not collected.
  for (const auto& node : order.nodes) {
    for (const auto& action : node.actions) {
      state.action_states.push_back(
          {action.action_id, action.action_type, std::nullopt, types::ActionStatus::WAITING, std::nullopt});
    }
  }
  // A single-node order leaves nothing to drive to, so the vehicle is reported standing.
  state.driving = order.nodes.size() > 1;
  return state;
}

types::State finished_state(const types::Order& order) {
  types::State state = ready_state();
  state.order_id = order.order_id;
  state.order_update_id = order.order_update_id;
  // Falls back to the first node when none is released; the order must not be empty.
  const types::Node* last = &order.nodes.front();
  for (const auto& node : order.nodes) {
    if (node.released) last = &node;
  }
  state.last_node_id = last->node_id;
  state.last_node_sequence_id = last->sequence_id;
  // The horizon stays listed: with a and b released and c not, the vehicle stands on b while c and
  // edge b-c remain. A fully released order leaves both lists empty.
  for (const auto& node : order.nodes) {
    if (!node.released)
      state.node_states.push_back({node.node_id, node.sequence_id, std::nullopt, std::nullopt, false});
  }
  for (const auto& edge : order.edges) {
    if (!edge.released)
      state.edge_states.push_back({edge.edge_id, edge.sequence_id, std::nullopt, false, std::nullopt});
  }
  return state;
}

types::Action instant_action(const std::string& type, const std::string& id, types::BlockingType blocking) {
  types::Action action;
  action.action_type = type;
  action.action_id = id;
  action.blocking_type = blocking;
  return action;
}

types::InstantActions instant_actions(std::initializer_list<types::Action> actions) {
  types::InstantActions message;
  message.actions = actions;
  return message;
}

types::Error error(const std::string& type, types::ErrorLevel level,
                   std::vector<types::ErrorReference> references) {
  types::Error e;
  e.error_type = type;
  e.error_level = level;
  // Without references the field keeps its default instead of being assigned an empty list.
  if (!references.empty()) e.error_references = std::move(references);
  return e;
}

types::Factsheet factsheet(std::initializer_list<std::string> instant_types, float default_state_interval) {
  types::Factsheet sheet;
  sheet.type_specification.series_name = "test";
  sheet.protocol_limits.timing.default_state_interval = default_state_interval;
  for (const auto& type : instant_types) {
    types::AGVAction action;
    action.action_type = type;
    // Instant is the sole scope given, so the sheet offers these types for neither nodes nor
    // edges.
    action.action_scopes = {types::ActionScope::INSTANT};
    sheet.protocol_features.agv_actions.push_back(action);
  }
  return sheet;
}

}  // namespace kestrun::master::test
