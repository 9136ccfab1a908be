/*
 * Checks the JSON codec and the equality operators of nodes, edges and orders with literal texts
 * and with values built in code. Tables of labelled cases go to shared helpers, paired with the
 * expected text or exception, and small builders supply the required keys so that a case shows
 * just what it varies. Many failing inputs hold two faults, so the error they expect also fixes
 * the order in which keys are read. Enum values without an enumerator are set in code because
 * decoding rejects unknown names. The last test takes a fixture from text to value and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <kestrun/types/order.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {
using namespace test;

// Leaving out a key of this text makes decoding fail, while the empty actions array counts as
// present. The text is also used as expected output, so it must not gain optional keys.
constexpr const char* minimal_node = R"({"nodeId": "n", "sequenceId": 0, "released": true, "actions": []})";
// Released is true here but false in edge_with, so neither text can serve as the expected result
// of the other.
constexpr const char* minimal_edge =
    R"({"edgeId": "e", "sequenceId": 1, "startNodeId": "a", "endNodeId": "b", "released": true,
        "actions": []})";

// An edge object with the required keys and the given extra keys.
std::string edge_with(const std::string& extra_keys) {
  // The fixed part ends in a comma, so extra_keys must hold at least one member, written without
  // outer braces. A trailing comma before the closing brace would be a parse error instead of the
  // failure a case wants to show.
  return R"({"edgeId": "e", "sequenceId": 1, "startNodeId": "a", "endNodeId": "b",
             "released": false, "actions": [], )" +
         extra_keys + "}";
}

// The fixed values equal those of minimal_node, which is therefore what remains when the decoder
// ignores the extra keys.
std::string node_with(const std::string& extra_keys) {
  return R"({"nodeId": "n", "sequenceId": 0, "released": true, "actions": [], )" + extra_keys + "}";
}

TEST(OrderCodec, RoundTrips) {
  // In the last case "sequenceID" differs from the real key just in its final letter's case. Keys
  // match exactly, so the 9 is ignored and the sequence id stays 0.
  expect_round_trips<Node>({
      {"required keys", minimal_node, ""},
      {"position, description and actions",
       R"({"nodeId": "rack", "sequenceId": 2, "released": false, "nodeDescription": "rack A3",
           "nodePosition": {"x": 1.0, "y": 2.0, "mapId": "m", "theta": 0.5},
           "actions": [{"actionType": "pick", "actionId": "a", "blockingType": "HARD"}]})",
       ""},
      {"unknown keys dropped", node_with(R"("nodeName": "x", "sequenceID": 9)"), minimal_node},
  });
  // Speeds and lengths are held as doubles, so an input of 2 is written back as 2.0 and 7 as 7.0;
  // other cases write the decimal point themselves to get their own text back. Direction passes
  // through as any text, whereas orientationType has to name an enumerator.
  expect_round_trips<Edge>({
      {"required keys", minimal_edge, ""},
      {"every key",
       edge_with(R"("edgeDescription": "aisle", "maxSpeed": 1.5, "maxHeight": 2.4,
                    "minHeight": 0.05, "orientation": -1.0, "orientationType": "GLOBAL",
                    "direction": "left", "rotationAllowed": true, "maxRotationSpeed": 0.5,
                    "length": 12.25,
                    "trajectory": {"degree": 1.0, "knotVector": [0.0, 0.0, 1.0, 1.0],
                                   "controlPoints": [{"x": 0.0, "y": 0.0, "weight": 1.0},
                                                     {"x": 3.0, "y": 4.0, "weight": 1.0}]})"),
       ""},
      {"integer doubles come back as floats", edge_with(R"("maxSpeed": 2, "length": 7)"),
       edge_with(R"("maxSpeed": 2.0, "length": 7.0)")},
      {"tangential orientation", edge_with(R"("orientationType": "TANGENTIAL")"), ""},
      {"direction is free text", edge_with(R"("direction": "433MHz \u00fcber links")"), ""},
      {"empty direction", edge_with(R"("direction": "")"), ""},
  });
  // Both nodes have id "n" and sequence id 0, and the one described as "second" stands first, so
  // the case fails if decoding sorts or merges nodes. The edge names nodes "a" and "b", which are
  // not in the list: decoding does not check that edges refer to existing nodes.
  expect_round_trips<Order>({
      {"empty route", message(R"("orderId": "o", "orderUpdateId": 0, "nodes": [], "edges": [])"), ""},
      {"nodes and edges in order, zone set",
       message(std::string(R"("orderId": "o", "orderUpdateId": 3, "zoneSetId": "z", "nodes": [)") +
             node_with(R"("nodeDescription": "second")") + ", " + minimal_node +
             R"(], "edges": [)" + minimal_edge + "]"),
       ""},
  });
}

// Unset optional members are left out instead of being written as null. The way back depends on
// this, because a null description or direction is a decode error.
TEST(OrderCodec, DefaultsEncodeToRequiredKeysOnly) {
  EXPECT_EQ(encode(Edge{}),
            compact(R"({"actions": [], "edgeId": "", "endNodeId": "", "released": false,
                        "sequenceId": 0, "startNodeId": ""})"));
  EXPECT_EQ(decode<Edge>(encode(Edge{})), Edge{});
  EXPECT_EQ(encode(Node{}),
            compact(R"({"actions": [], "nodeId": "", "released": false, "sequenceId": 0})"));
  EXPECT_EQ(decode<Node>(encode(Node{})), Node{});

  // An absent key gives an empty optional, not a default position or an empty text. Equality tells
  // these apart, so the decoder must not fill them in.
  const auto node = decode<Node>(minimal_node);
  EXPECT_FALSE(node.node_position.has_value());
  EXPECT_FALSE(node.node_description.has_value());
}

TEST(OrderCodec, NodeDecodeFailures) {
  // Error 302 means a value had the wrong type when converted, and 304 means a key was looked up
  // in something that is not an object. For actions [1] the array check passes and the element 1
  // then fails its first key lookup, giving 304, while actions {} fails at once with 302. The text
  // without a node id lacks actions too, so naming nodeId shows that it is read earlier. A null
  // optional key counts as present and is decoded, hence the errors for null.
  expect_decode_failures<Node>({
      {"actions missing", R"({"nodeId": "n", "sequenceId": 0, "released": true})",
       missing_key("actions")},
      {"node id missing", R"({"sequenceId": 0, "released": true})", missing_key("nodeId")},
      {"released a number", R"({"nodeId": "n", "sequenceId": 0, "released": 1, "actions": []})",
       type_error(302, "type must be boolean, but is number")},
      {"released a string", R"({"nodeId": "n", "sequenceId": 0, "released": "true", "actions": []})",
       type_error(302, "type must be boolean, but is string")},
      {"sequence id a string", R"({"nodeId": "n", "sequenceId": "0", "released": true, "actions": []})",
       type_error(302, "type must be number, but is string")},
      {"sequence id null", R"({"nodeId": "n", "sequenceId": null, "released": true, "actions": []})",
       type_error(302, "type must be number, but is null")},
      {"actions an object", R"({"nodeId": "n", "sequenceId": 0, "released": true, "actions": {}})",
       type_error(302, "type must be array, but is object")},
      {"action not an object", R"({"nodeId": "n", "sequenceId": 0, "released": true, "actions": [1]})",
       type_error(304, "cannot use at() with number")},
      {"unknown blocking type",
       R"({"nodeId": "n", "sequenceId": 0, "released": true,
           "actions": [{"actionType": "t", "actionId": "i", "blockingType": "FULL"}]})",
       runtime_error("Invalid blockingType string")},
      {"position null", node_with(R"("nodePosition": null)"), type_error(304, "cannot use at() with null")},
      {"position without map id", node_with(R"("nodePosition": {"x": 0, "y": 0})"), missing_key("mapId")},
      {"description null", node_with(R"("nodeDescription": null)"),
       type_error(302, "type must be string, but is null")},
      {"not an object", "[]", type_error(304, "cannot use at() with array")},
  });
}

TEST(OrderCodec, EdgeDecodeFailures) {
  // The case with "maxSpeed": "fast" also lacks actions, and the missing key is reported because
  // required keys are read before optional ones. An orientation type fails in two stages: a number
  // is refused when converted to a string, while "global" is a string and fails when matched to an
  // enumerator. Booleans and numbers do not convert into each other, so maxSpeed true and
  // rotationAllowed 0 are both refused.
  expect_decode_failures<Edge>({
      {"start node id missing",
       R"({"edgeId": "e", "sequenceId": 1, "endNodeId": "b", "released": true, "actions": []})",
       missing_key("startNodeId")},
      {"end node id missing",
       R"({"edgeId": "e", "sequenceId": 1, "startNodeId": "a", "released": true, "actions": []})",
       missing_key("endNodeId")},
      {"released missing",
       R"({"edgeId": "e", "sequenceId": 1, "startNodeId": "a", "endNodeId": "b", "actions": []})",
       missing_key("released")},
      {"required read before optional",
       R"({"edgeId": "e", "sequenceId": 1, "startNodeId": "a", "endNodeId": "b", "released": true,
           "maxSpeed": "fast"})",
       missing_key("actions")},
      {"max speed a boolean", edge_with(R"("maxSpeed": true)"),
       type_error(302, "type must be number, but is boolean")},
      {"length a string", edge_with(R"("length": "3 m")"),
       type_error(302, "type must be number, but is string")},
      {"rotation allowed a number", edge_with(R"("rotationAllowed": 0)"),
       type_error(302, "type must be boolean, but is number")},
      {"orientation type in lower case", edge_with(R"("orientationType": "global")"),
       runtime_error("Invalid orientationType string")},
      {"orientation type a number", edge_with(R"("orientationType": 1)"),
       type_error(302, "type must be string, but is number")},
      {"direction null", edge_with(R"("direction": null)"),
       type_error(302, "type must be string, but is null")},
      {"trajectory null", edge_with(R"("trajectory": null)"), type_error(304, "cannot use at() with null")},
      {"trajectory without knots", edge_with(R"("trajectory": {"degree": 1, "controlPoints": []})"),
       missing_key("knotVector")},
      // Optional keys are read in declaration order: the description fails before the speed.
      {"first optional fault reported", edge_with(R"("maxSpeed": null, "edgeDescription": 5)"),
       type_error(302, "type must be string, but is number")},
  });
}

TEST(OrderCodec, OrderDecodeFailures) {
  // Reading goes header, order id, update id, nodes, edges, then the zone set id. The text without
  // header keys is otherwise complete and fails at headerId. In the "nodes read before edges" case
  // the second node lacks released and the edges key is absent, and the error names released. The
  // std::string there is needed because two character pointers cannot be joined with +. The bad
  // timestamp has Z directly after the seconds, 53, where the parser does not accept it.
  expect_decode_failures<Order>({
      {"order id read first", message(R"("orderUpdateId": 0, "edges": [])"), missing_key("orderId")},
      {"update id missing", message(R"("orderId": "o", "nodes": [], "edges": [])"),
       missing_key("orderUpdateId")},
      {"update id a string", message(R"("orderId": "o", "orderUpdateId": "1", "nodes": [], "edges": [])"),
       type_error(302, "type must be number, but is string")},
      {"nodes read before edges",
       message(std::string(R"("orderId": "o", "orderUpdateId": 0, "nodes": [)") + minimal_node +
             R"(, {"nodeId": "m", "sequenceId": 2, "actions": []}])"),
       missing_key("released")},
      {"edges missing", message(R"("orderId": "o", "orderUpdateId": 0, "nodes": [])"), missing_key("edges")},
      {"nodes null", message(R"("orderId": "o", "orderUpdateId": 0, "nodes": null, "edges": [])"),
       type_error(302, "type must be array, but is null")},
      {"edge not an object", message(R"("orderId": "o", "orderUpdateId": 0, "nodes": [], "edges": ["e"])"),
       type_error(304, "cannot use at() with string")},
      {"zone set id a number",
       message(R"("orderId": "o", "orderUpdateId": 0, "nodes": [], "edges": [], "zoneSetId": 1)"),
       type_error(302, "type must be string, but is number")},
      {"header read first", R"({"orderId": "o", "orderUpdateId": 0, "nodes": [], "edges": []})",
       missing_key("headerId")},
      {"bad timestamp",
       R"({"headerId": 1, "timestamp": "2024-03-14T09:26:53Z", "version": "", "manufacturer": "",
           "serialNumber": "", "orderId": "o", "orderUpdateId": 0, "nodes": [], "edges": []})",
       runtime_error("JSON parsing error for Header: Unexpected character after seconds in timestamp.")},
      {"not an object", R"("order")", type_error(304, "cannot use at() with string")},
  });
}

// Decoding into an existing order is not all or nothing. Members are assigned as they are read, so
// a caller that catches the exception holds a mix of new and old values and should not go on using
// it as one order.
TEST(OrderCodec, FailureInsideEdgesKeepsNewNodesAndOldEdges) {
  Order target;
  target.order_id = "old";
  target.edges.resize(2);
  target.edges[0].edge_id = "old-edge";
  // The first edge is valid and the second has a number as its id, so the failure comes after one
  // edge has already been decoded.
  const json j = json::parse(message(std::string(R"("orderId": "new", "orderUpdateId": 5, "nodes": [)") +
                                   minimal_node + R"(], "edges": [)" + minimal_edge + R"(, {"edgeId": 1}])"));

  // from_json is called directly because decode returns a new value and would leave nothing to
  // inspect after a throw.
  expect_failure([&] { from_json(j, target); }, type_error(302, "type must be string, but is number"));
  EXPECT_EQ(target.order_id, "new");
  EXPECT_EQ(target.order_update_id, 5u);
  ASSERT_EQ(target.nodes.size(), 1u);
  EXPECT_EQ(target.nodes[0].node_id, "n");
  // The failing text also lists two edges, so the count alone cannot tell old from new; the id
  // below does. The valid first edge "e" must not show up, which means the list replaces the old
  // one once it is complete.
  ASSERT_EQ(target.edges.size(), 2u);
  EXPECT_EQ(target.edges[0].edge_id, "old-edge");
}

TEST(OrderCodec, EncodeFailsOnEnumValuesWithoutEnumerator) {
  Edge edge;
  // Braces can turn a plain integer into a scoped enum, even when no enumerator has that value.
  edge.orientation_type = OrientationType{2};
  Order holder;
  // The faulty edge stands behind a valid one, so the error must come from encoding the second
  // element and travel out through the order.
  holder.edges = {Edge{}, edge};
  expect_failure([&] { (void)encode(edge); }, runtime_error("Invalid OrientationType enum value"));
  expect_failure([&] { (void)encode(holder); }, runtime_error("Invalid OrientationType enum value"));

  Node node;
  // One faulty action is placed in a node and then in an edge, as both encode their own action
  // list. Encode errors name the type, BlockingType, while decode errors name the key,
  // blockingType, so code that matches messages must tell them apart.
  node.actions = {make_action("t", "i", BlockingType{3})};
  Edge edge_with_action;
  edge_with_action.actions = node.actions;
  expect_failure([&] { (void)encode(node); }, runtime_error("Invalid BlockingType enum value"));
  expect_failure([&] { (void)encode(edge_with_action); }, runtime_error("Invalid BlockingType enum value"));
}

// A small order with one action on a node and one on an edge.
Order sample_order() {
  // The equality tests index nodes[1].actions[0] and edges[0].actions[0], so those two actions
  // must stay. Node "a" has neither actions nor a position, which keeps the two nodes different
  // and lets a test add a position.
  Order o;
  o.header.header_id = 1;
  o.order_id = "o";
  o.nodes.resize(2);
  o.nodes[0].node_id = "a";
  o.nodes[1].node_id = "b";
  o.nodes[1].actions = {make_action("pick", "p1", BlockingType::HARD)};
  o.edges.resize(1);
  o.edges[0].edge_id = "a-b";
  o.edges[0].actions = {make_action("lowerFork", "f1")};
  return o;
}

// Two orders can be equal and still tell a vehicle different things, since blocking type,
// description and parameters of an action do not count. Compare the encoded texts where those
// matter.
TEST(OrderEquality, ActionsCompareByTypeAndIdOnly) {
  const Order base = sample_order();
  Order changed = base;
  // This refers into the copy, whose vectors are its own, so base keeps its HARD action.
  Action& node_action = changed.nodes[1].actions[0];
  node_action.blocking_type = BlockingType::SOFT;
  node_action.action_description = "other";
  node_action.action_parameters = std::vector<ActionParameter>{{"loadId", "P1"}};
  changed.edges[0].actions[0].action_parameters = std::vector<ActionParameter>{};
  EXPECT_TRUE(base == changed);
  EXPECT_FALSE(base != changed);
  EXPECT_TRUE(base.nodes[1] == changed.nodes[1]);
  EXPECT_TRUE(base.edges[0] == changed.edges[0]);

  // Changing the id from "f1" to "f2" is enough to make the edge differ, and the difference
  // reaches the order that holds it.
  Order renamed = base;
  renamed.edges[0].actions[0].action_id = "f2";
  EXPECT_TRUE(base != renamed);
  EXPECT_TRUE(base.edges[0] != renamed.edges[0]);

  Order extra_action = base;
  extra_action.nodes[1].actions.push_back(make_action("drop", "d1"));
  EXPECT_TRUE(base != extra_action);
}

TEST(OrderEquality, OtherMembersCompareMemberByMember) {
  const Order base = sample_order();

  Order with_speed = base;
  with_speed.edges[0].max_speed = 1.0;
  EXPECT_TRUE(base != with_speed);

  // The same two nodes in another order make a different order, as lists compare position by
  // position.
  Order swapped = base;
  std::swap(swapped.nodes[0], swapped.nodes[1]);
  EXPECT_TRUE(base != swapped);

  // The shift of 999 microseconds stays just below one millisecond, and header equality does not
  // count it. A comparison at full clock precision would fail here.
  Order same_millisecond = base;
  same_millisecond.header.timestamp += std::chrono::microseconds(999);
  EXPECT_TRUE(base == same_millisecond);

  // An optional that holds an empty text is not equal to one that holds nothing.
  Order unset_zone = base;
  Order empty_zone = base;
  empty_zone.zone_set_id = "";
  EXPECT_TRUE(unset_zone != empty_zone);

  // NaN is unequal to itself, and the edge inherits that. Using one object on both sides shows
  // that the operators take no shortcut for equal addresses.
  Edge nan_length;
  nan_length.length = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan_length == nan_length);
  EXPECT_TRUE(nan_length != nan_length);

  Node positioned = base.nodes[0];
  positioned.node_position = NodePosition{};
  EXPECT_TRUE(base.nodes[0] != positioned);
}

// A complete order as a master control sends it: base and horizon, node positions, a NURBS
// trajectory, actions with parameters.
TEST(OrderFixture, DecodesAndEncodesToTheSameText) {
  // The text is compared character by character at the end, so the fixture must keep exactly the
  // layout that fixture_text prints.
  const std::string text = read_fixture("order.json");
  const auto decoded = decode<Order>(text);

  // Members are checked one by one because the text comparison would still pass if decoder and
  // encoder mixed up the same two keys.
  EXPECT_EQ(decoded.header.header_id, 4711u);
  EXPECT_EQ(decoded.header.manufacturer, "Nordhafen Intralogistik");
  EXPECT_EQ(decoded.order_id, "order-2024-03-14-0815");
  EXPECT_EQ(decoded.order_update_id, 3u);
  EXPECT_EQ(decoded.zone_set_id, "hall-2-day-shift");

  // The size assertions end the test before an index could run past the vector.
  ASSERT_EQ(decoded.nodes.size(), 3u);
  const Node& rack = decoded.nodes[1];
  EXPECT_EQ(rack.node_id, "rack-a3-l2");
  EXPECT_EQ(rack.sequence_id, 2u);
  ASSERT_TRUE(rack.node_position.has_value());
  // An optional compared with a plain value is unequal when unset, so this line also checks
  // presence.
  EXPECT_EQ(rack.node_position->allowed_deviation_x_y, 0.02);
  EXPECT_FALSE(rack.node_position->map_description.has_value());
  ASSERT_EQ(rack.actions.size(), 2u);
  EXPECT_EQ(rack.actions[0].blocking_type, BlockingType::HARD);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(rack.actions[0].action_parameters->at(2), (ActionParameter{"loadId", "PAL-000815"}));
  EXPECT_EQ(rack.actions[1].action_parameters, std::vector<ActionParameter>{});
  EXPECT_FALSE(decoded.nodes[2].released);

  ASSERT_EQ(decoded.edges.size(), 2u);
  const Edge& curve = decoded.edges[0];
  EXPECT_EQ(curve.orientation_type, OrientationType::TANGENTIAL);
  EXPECT_EQ(curve.rotation_allowed, false);
  ASSERT_TRUE(curve.trajectory.has_value());
  EXPECT_EQ(curve.trajectory->degree, 2.0);
  // A NURBS curve has as many knots as control points plus degree plus one: 4 + 2 + 1 = 7.
  EXPECT_EQ(curve.trajectory->knot_vector.size(), 7u);
  ASSERT_EQ(curve.trajectory->control_points.size(), 4u);
  EXPECT_EQ(curve.trajectory->control_points[1].weight, 0.7071067811865476);
  const Edge& horizon = decoded.edges[1];
  EXPECT_EQ(horizon.direction, "left");
  EXPECT_EQ(horizon.orientation_type, OrientationType::GLOBAL);
  EXPECT_FALSE(horizon.trajectory.has_value());
  EXPECT_FALSE(horizon.edge_description.has_value());

  // This is the stricter check for actions, because the equality on the next line does not look at
  // their parameters.
  EXPECT_EQ(fixture_text(decoded), text);
  EXPECT_EQ(decode<Order>(encode(decoded)), decoded);
}

}  // namespace
}  // namespace kestrun::types
