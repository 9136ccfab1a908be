// Classes for order nodes and the six messages.

#include <kestrun/types.hpp>

#include "binders.hpp"
#include "recipe.hpp"

namespace kestrun_py {

using namespace kestrun::types;

// In VDA 5050 the sequence_id is counted across nodes and edges together, so an order with two
// nodes and one edge has node 0, edge 1 and node 2. A node that is not released belongs to the
// horizon, which may still change.
void bind_Node(py::module_& types) {
  MessageClass<Node>(types, "Node")
      .property("node_id", &Node::node_id)
      .property("sequence_id", &Node::sequence_id)
      .property("released", &Node::released)
      .property("actions", &Node::actions)
      .property("node_position", &Node::node_position)
      .property("node_description", &Node::node_description)
      .finish();
}

// The header is a property of its own, so Python reads message.header.serial_number and not
// message.serial_number. The same holds for the other messages.
void bind_Connection(py::module_& types) {
  MessageClass<Connection>(types, "Connection")
      .property("header", &Connection::header)
      .property("connection_state", &Connection::connection_state)
      .finish();
}

// Carries the same kind of actions as a node or an edge, but outside any order, so it has no
// order_id.
void bind_InstantActions(py::module_& types) {
  MessageClass<InstantActions>(types, "InstantActions")
      .property("header", &InstantActions::header)
      .property("actions", &InstantActions::actions)
      .finish();
}

// An update keeps the order_id and raises order_update_id, so the two together identify one
// version of an order. Nodes and edges are separate lists; their sequence ids give the order in
// which they are travelled.
void bind_Order(py::module_& types) {
  MessageClass<Order>(types, "Order")
      .property("header", &Order::header)
      .property("order_id", &Order::order_id)
      .property("order_update_id", &Order::order_update_id)
      .property("nodes", &Order::nodes)
      .property("edges", &Order::edges)
      .property("zone_set_id", &Order::zone_set_id)
      .finish();
}

// Repeats the agv_position and velocity of State without the rest, so that a position can be sent
// often at little cost.
void bind_Visualization(py::module_& types) {
  MessageClass<Visualization>(types, "Visualization")
      .property("header", &Visualization::header)
      .property("agv_position", &Visualization::agv_position)
      .property("velocity", &Visualization::velocity)
      .finish();
}

// order_id and order_update_id tell which version of an order the report is about, and
// last_node_id with last_node_sequence_id how far the vehicle has come. The sequence id is needed
// as well, since a route may pass the same node twice.
void bind_State(py::module_& types) {
  MessageClass<State>(types, "State")
      .property("header", &State::header)
      .property("order_id", &State::order_id)
      .property("order_update_id", &State::order_update_id)
      .property("zone_set_id", &State::zone_set_id)
      .property("last_node_id", &State::last_node_id)
      .property("last_node_sequence_id", &State::last_node_sequence_id)
      .property("node_states", &State::node_states)
      .property("edge_states", &State::edge_states)
      .property("agv_position", &State::agv_position)
      .property("velocity", &State::velocity)
      .property("loads", &State::loads)
      .property("driving", &State::driving)
      .property("paused", &State::paused)
      .property("new_base_request", &State::new_base_request)
      .property("distance_since_last_node", &State::distance_since_last_node)
      .property("action_states", &State::action_states)
      .property("battery_state", &State::battery_state)
      .property("operating_mode", &State::operating_mode)
      .property("errors", &State::errors)
      .property("information", &State::information)
      .property("safety_state", &State::safety_state)
      .finish();
}

}  // namespace kestrun_py
