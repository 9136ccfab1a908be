#pragma once
// Readers that fill LIF records from JSON values.
//
// Each reader reads its keys in member order and throws on the first problem: the JSON
// library's out_of_range (403, missing key) or type_error (302 wrong kind, 304 not an
// object), or std::invalid_argument for an unknown enumeration text. Keys not named by a
// record are ignored; a present key with a null value is a type error, never "unset".
// A reader that throws leaves its target partly filled; callers discard it.

#include <nlohmann/json.hpp>

#include "kestrun/layout/enums.hpp"
#include "kestrun/layout/export.hpp"
#include "kestrun/layout/records.hpp"

namespace kestrun::layout {

namespace meta_information_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<MetaInformation>(const nlohmann::json& j, MetaInformation& target);
}  // namespace meta_information_detail

namespace layout_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<Layout>(const nlohmann::json& j, Layout& target);
}  // namespace layout_detail

namespace node_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<Node>(const nlohmann::json& j, Node& target);
}  // namespace node_detail

namespace vehicle_type_node_property_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<VehicleTypeNodeProperty>(const nlohmann::json& j, VehicleTypeNodeProperty& target);
}  // namespace vehicle_type_node_property_detail

namespace action_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<Action>(const nlohmann::json& j, Action& target);
}  // namespace action_detail

namespace action_parameter_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<ActionParameter>(const nlohmann::json& j, ActionParameter& target);
}  // namespace action_parameter_detail

namespace edge_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<Edge>(const nlohmann::json& j, Edge& target);
}  // namespace edge_detail

namespace vehicle_type_edge_property_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<VehicleTypeEdgeProperty>(const nlohmann::json& j, VehicleTypeEdgeProperty& target);
}  // namespace vehicle_type_edge_property_detail

namespace trajectory_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<Trajectory>(const nlohmann::json& j, Trajectory& target);
}  // namespace trajectory_detail

namespace control_point_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<ControlPoint>(const nlohmann::json& j, ControlPoint& target);
}  // namespace control_point_detail

namespace station_detail {
template <class T> void from_json(const nlohmann::json& j, T& target);
template <> KESTRUN_LAYOUT_API void from_json<Station>(const nlohmann::json& j, Station& target);
}  // namespace station_detail

// Conversion hooks found by the JSON library through argument-dependent lookup, so that
// `json.get<Node>()` and lists of records (`json.get<std::vector<Node>>()`) use the readers.
inline void from_json(const nlohmann::json& j, MetaInformation& t) { meta_information_detail::from_json<MetaInformation>(j, t); }
inline void from_json(const nlohmann::json& j, Layout& t) { layout_detail::from_json<Layout>(j, t); }
inline void from_json(const nlohmann::json& j, Node& t) { node_detail::from_json<Node>(j, t); }
inline void from_json(const nlohmann::json& j, VehicleTypeNodeProperty& t) { vehicle_type_node_property_detail::from_json<VehicleTypeNodeProperty>(j, t); }
inline void from_json(const nlohmann::json& j, Action& t) { action_detail::from_json<Action>(j, t); }
inline void from_json(const nlohmann::json& j, ActionParameter& t) { action_parameter_detail::from_json<ActionParameter>(j, t); }
inline void from_json(const nlohmann::json& j, Edge& t) { edge_detail::from_json<Edge>(j, t); }
inline void from_json(const nlohmann::json& j, VehicleTypeEdgeProperty& t) { vehicle_type_edge_property_detail::from_json<VehicleTypeEdgeProperty>(j, t); }
inline void from_json(const nlohmann::json& j, Trajectory& t) { trajectory_detail::from_json<Trajectory>(j, t); }
inline void from_json(const nlohmann::json& j, ControlPoint& t) { control_point_detail::from_json<ControlPoint>(j, t); }
inline void from_json(const nlohmann::json& j, Station& t) { station_detail::from_json<Station>(j, t); }

// Enumerations are JSON strings holding a value name. These hooks also keep the JSON
// library's own enum conversion, which would read integers, from ever applying.
inline void from_json(const nlohmann::json& j, BlockingType& v) { v = blocking_type_from_string(j.get<std::string>()); }
inline void from_json(const nlohmann::json& j, RequirementType& v) { v = requirement_type_from_string(j.get<std::string>()); }
inline void from_json(const nlohmann::json& j, OrientationType& v) { v = orientation_type_from_string(j.get<std::string>()); }
inline void from_json(const nlohmann::json& j, RotationAtNode& v) { v = rotation_at_node_from_string(j.get<std::string>()); }

}  // namespace kestrun::layout
