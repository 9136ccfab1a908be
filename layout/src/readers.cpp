// The record readers. Keys are read in member order; the first failure throws.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "json_read.hpp"
#include "kestrun/layout/readers.hpp"

namespace kestrun::layout {
namespace {

using json_read::optional;
using json_read::required;
using nlohmann::json;

// Records without a reader of their own, read in place inside their owner.
void read_node_position(const json& j, LayoutNodePosition& p) {
  // The owner passes its own member here, so when `y` is missing the new `x` has already been
  // stored.
  required(j, "x", p.x);
  required(j, "y", p.y);
}

// Runs on a restriction that optional_in_place has already created, so a missing `loaded` throws
// but leaves the owner holding one with the new `unloaded`.
void read_load_restriction(const json& j, LoadRestriction& r) {
  required(j, "unloaded", r.unloaded);
  required(j, "loaded", r.loaded);
  optional(j, "loadSetNames", r.loadSetNames);
}

void read_station_position(const json& j, StationPosition& p) {
  required(j, "x", p.x);
  required(j, "y", p.y);
  optional(j, "theta", p.theta);
}

// A degree is any JSON number or a boolean, floats truncated toward zero. A number outside
// the 32-bit range is refused rather than wrapped (4294967297 would become a valid 1) or
// converted with undefined behaviour (1e10).
void read_degree(const json& j, std::int32_t& degree) {
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  bool in_range = true;
  // Unsigned values are tested first because is_number_integer() is true for them as well. Read as
  // a signed 64-bit number, 18446744073709551615 would turn into -1 and pass the range check.
  if (j.is_number_unsigned()) {
    in_range = j.get<std::uint64_t>() <= static_cast<std::uint64_t>(highest);
  } else if (j.is_number_integer()) {
    const auto value = j.get<std::int64_t>();
    in_range = value >= lowest && value <= highest;
  } else if (j.is_number_float()) {
    // Truncation keeps every value strictly between lowest - 1 and highest + 1.
    const auto value = j.get<double>();
    // Both bounds are exact in a double. 2147483647.9 passes and becomes 2147483647, 2147483648.0
    // is refused, and NaN fails both comparisons.
    in_range = value > static_cast<double>(lowest) - 1.0 && value < static_cast<double>(highest) + 1.0;
  }
  // Strings, null, arrays and objects arrive here with `in_range` still true and are left for the
  // conversion below to refuse.
  if (!in_range) {
    // Not the JSON library's out_of_range: read_part reports that one as a missing field, while
    // invalid_argument becomes InvalidValue.
    throw std::invalid_argument("degree (" + j.dump() +
                                ") is outside the range of a 32-bit signed integer");
  }
  j.get_to(degree);  // also the type error 302 for anything but a number or a boolean
}

}  // namespace

template <>
void meta_information_detail::from_json<MetaInformation>(const json& j, MetaInformation& t) {
  required(j, "projectIdentification", t.projectIdentification);
  required(j, "creator", t.creator);
  required(j, "exportTimestamp", t.exportTimestamp);
  required(j, "lifVersion", t.lifVersion);
}

// One bad element of `nodes`, `edges` or `stations` fails the whole layout. read_layouts then
// rereads those arrays element by element, so a bad nodes[0] gives one message for `layouts[0]`
// and another for `layouts[0].nodes[0]`.
template <>
void layout_detail::from_json<Layout>(const json& j, Layout& t) {
  required(j, "layoutId", t.layoutId);
  required(j, "layoutVersion", t.layoutVersion);
  required(j, "nodes", t.nodes);
  required(j, "edges", t.edges);
  required(j, "stations", t.stations);
  // An absent optional key leaves its member as it was. Absent therefore means empty only when the
  // caller passes a fresh record, as read_part does.
  optional(j, "layoutName", t.layoutName);
  optional(j, "layoutLevelId", t.layoutLevelId);
  optional(j, "layoutDescription", t.layoutDescription);
}

template <>
void node_detail::from_json<Node>(const json& j, Node& t) {
  required(j, "nodeId", t.nodeId);
  required(j, "mapId", t.mapId);
  // A `nodePosition` that is not an object fails at its first key with type error 304, which
  // read_part maps to InvalidValue.
  json_read::required_in_place(j, "nodePosition", t.nodePosition, read_node_position);
  // An empty array reads without error; validate_nodes is what refuses it.
  required(j, "vehicleTypeNodeProperties", t.vehicleTypeNodeProperties);
  optional(j, "nodeName", t.nodeName);
  optional(j, "nodeDescription", t.nodeDescription);
}

template <>
void vehicle_type_node_property_detail::from_json<VehicleTypeNodeProperty>(
    const json& j, VehicleTypeNodeProperty& t) {
  required(j, "vehicleTypeId", t.vehicleTypeId);
  optional(j, "theta", t.theta);
  optional(j, "actions", t.actions);
}

template <>
void action_detail::from_json<Action>(const json& j, Action& t) {
  required(j, "actionType", t.actionType);
  required(j, "blockingType", t.blockingType);
  optional(j, "actionDescription", t.actionDescription);
  optional(j, "requirementType", t.requirementType);
  optional(j, "actionParameters", t.actionParameters);
}

template <>
void action_parameter_detail::from_json<ActionParameter>(const json& j, ActionParameter& t) {
  required(j, "key", t.key);
  required(j, "value", t.value);
}

template <>
void edge_detail::from_json<Edge>(const json& j, Edge& t) {
  required(j, "edgeId", t.edgeId);
  // The two ids are stored unchecked. validate_edges later looks for the start among the nodes of
  // the same layout, and validate_references looks for the end in any layout.
  required(j, "startNodeId", t.startNodeId);
  required(j, "endNodeId", t.endNodeId);
  required(j, "vehicleTypeEdgeProperties", t.vehicleTypeEdgeProperties);
  optional(j, "edgeName", t.edgeName);
  optional(j, "edgeDescription", t.edgeDescription);
}

template <>
void vehicle_type_edge_property_detail::from_json<VehicleTypeEdgeProperty>(
    const json& j, VehicleTypeEdgeProperty& t) {
  required(j, "vehicleTypeId", t.vehicleTypeId);
  required(j, "rotationAllowed", t.rotationAllowed);
  optional(j, "vehicleOrientation", t.vehicleOrientation);
  optional(j, "orientationType", t.orientationType);
  optional(j, "rotationAtStartNodeAllowed", t.rotationAtStartNodeAllowed);
  optional(j, "rotationAtEndNodeAllowed", t.rotationAtEndNodeAllowed);
  optional(j, "maxSpeed", t.maxSpeed);
  optional(j, "maxRotationSpeed", t.maxRotationSpeed);
  optional(j, "minHeight", t.minHeight);
  optional(j, "maxHeight", t.maxHeight);
  json_read::optional_in_place(j, "loadRestriction", t.loadRestriction, read_load_restriction);
  optional(j, "actions", t.actions);
  // A fault inside the trajectory unwinds through this record and the edge around it, so the
  // reported path stops at the edge, as in `layouts[0].edges[2]`.
  optional(j, "trajectory", t.trajectory);
  optional(j, "reentryAllowed", t.reentryAllowed);
}

template <>
void trajectory_detail::from_json<Trajectory>(const json& j, Trajectory& t) {
  // Knots and control points are read independently; validate_trajectory compares their counts
  // with the degree.
  required(j, "knotVector", t.knotVector);
  required(j, "controlPoints", t.controlPoints);
  // The custom reader checks the range before narrowing. An absent degree stays empty here and is
  // counted as 1 during validation.
  optional(j, "degree", t.degree, read_degree);
}

template <>
void control_point_detail::from_json<ControlPoint>(const json& j, ControlPoint& t) {
  required(j, "x", t.x);
  required(j, "y", t.y);
  optional(j, "weight", t.weight);
}

template <>
void station_detail::from_json<Station>(const json& j, Station& t) {
  required(j, "stationId", t.stationId);
  required(j, "interactionNodeIds", t.interactionNodeIds);
  optional(j, "stationName", t.stationName);
  optional(j, "stationDescription", t.stationDescription);
  optional(j, "stationHeight", t.stationHeight);
  json_read::optional_in_place(j, "stationPosition", t.stationPosition, read_station_position);
}

}  // namespace kestrun::layout
