/*
 * Maps Node, Edge and Order to and from JSON through one table per type, which pairs JSON keys
 * with members. Encoding and decoding are given the same table, so a changed key or a new entry
 * takes effect in both directions at once. The order of the entries matters too, since it decides
 * which fault in a bad message is met first.
 */
#include "kestrun/types/order.hpp"

#include "codec.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto node_fields = std::make_tuple(
    field("nodeId", &Node::node_id), field("sequenceId", &Node::sequence_id),
    field("released", &Node::released), field("actions", &Node::actions),
    field("nodePosition", &Node::node_position),
    field("nodeDescription", &Node::node_description));

// The key strings are the JSON names and stand apart from the member names, so renaming max_speed
// would leave "maxSpeed" as it is.
constexpr auto edge_fields = std::make_tuple(
    field("edgeId", &Edge::edge_id), field("sequenceId", &Edge::sequence_id),
    field("startNodeId", &Edge::start_node_id), field("endNodeId", &Edge::end_node_id),
    field("released", &Edge::released), field("actions", &Edge::actions),
    field("edgeDescription", &Edge::edge_description), field("maxSpeed", &Edge::max_speed),
    field("maxHeight", &Edge::max_height), field("minHeight", &Edge::min_height),
    field("orientation", &Edge::orientation), field("orientationType", &Edge::orientation_type),
    field("direction", &Edge::direction), field("rotationAllowed", &Edge::rotation_allowed),
    field("maxRotationSpeed", &Edge::max_rotation_speed),
    field("trajectory", &Edge::trajectory), field("length", &Edge::length));

// The whole node list is decoded before "edges" is looked up.
constexpr auto order_fields = std::make_tuple(
    codec::header(&Order::header), field("orderId", &Order::order_id),
    field("orderUpdateId", &Order::order_update_id), field("nodes", &Order::nodes),
    field("edges", &Order::edges), field("zoneSetId", &Order::zone_set_id));
}  // namespace

// The JSON library finds to_json and from_json by argument-dependent lookup, so they have to stay
// in the namespace of the types and outside the unnamed one.
void to_json(nlohmann::json& j, const Node& v) { codec::encode(j, v, node_fields); }
void from_json(const nlohmann::json& j, Node& v) { codec::decode(j, v, node_fields); }
void to_json(nlohmann::json& j, const Edge& v) { codec::encode(j, v, edge_fields); }
void from_json(const nlohmann::json& j, Edge& v) { codec::decode(j, v, edge_fields); }
void to_json(nlohmann::json& j, const Order& v) { codec::encode(j, v, order_fields); }
// A message with a faulty node and no "edges" key fails on the node, because "nodes" comes earlier
// in the table.
void from_json(const nlohmann::json& j, Order& v) { codec::decode(j, v, order_fields); }

}  // namespace kestrun::types
