/*
 * Converts the vehicle's geometry and load handling records to and from nlohmann JSON trees. Every
 * record has a table of keys and member pointers, and its to_json and from_json only pass that
 * table to the shared codec. The tables are constants, so the conversions here share no state that
 * changes between calls.
 */
#include "kestrun/types/geometry.hpp"

#include "codec.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto position_fields = std::make_tuple(
    field("x", &Position::x), field("y", &Position::y), field("theta", &Position::theta));

// The quoted keys are what appears in the JSON and stand apart from the member names: renaming
// is_active_driven leaves messages alone, while changing its key changes what is both written and
// read.
constexpr auto wheel_definition_fields = std::make_tuple(
    field("type", &WheelDefinition::type),
    field("isActiveDriven", &WheelDefinition::is_active_driven),
    field("isActiveSteered", &WheelDefinition::is_active_steered),
    field("position", &WheelDefinition::position), field("diameter", &WheelDefinition::diameter),
    field("width", &WheelDefinition::width),
    field("centerDisplacement", &WheelDefinition::center_displacement),
    field("constraints", &WheelDefinition::constraints));

// Being constexpr, the tables are filled at compile time and are ready even for code that runs
// during another file's static initialisation.
constexpr auto polygon_point_fields =
    std::make_tuple(field("x", &PolygonPoint::x), field("y", &PolygonPoint::y));

constexpr auto envelope2d_fields = std::make_tuple(
    field("set", &Envelope2d::set), field("polygonPoints", &Envelope2d::polygon_points),
    field("description", &Envelope2d::description));

constexpr auto envelope3d_fields = std::make_tuple(
    field("set", &Envelope3d::set), field("format", &Envelope3d::format),
    field("data", &Envelope3d::data), field("url", &Envelope3d::url),
    field("description", &Envelope3d::description));

constexpr auto agv_geometry_fields =
    std::make_tuple(field("wheelDefinitions", &AGVGeometry::wheel_definitions),
                    field("envelopes2d", &AGVGeometry::envelopes2d),
                    field("envelopes3d", &AGVGeometry::envelopes3d));

// Take care with the min and max pairs: a key paired with the wrong member of the same type still
// compiles. Since encoding and decoding share the table, a round trip would not show it either;
// with two members swapped, both directions swap them and only the JSON text itself reveals it.
constexpr auto load_set_fields = std::make_tuple(
    field("setName", &LoadSet::set_name), field("loadType", &LoadSet::load_type),
    field("loadPositions", &LoadSet::load_positions),
    field("boundingBoxReference", &LoadSet::bounding_box_reference),
    field("loadDimensions", &LoadSet::load_dimensions), field("maxWeight", &LoadSet::max_weight),
    field("minLoadHandlingHeight", &LoadSet::min_load_handling_height),
    field("maxLoadHandlingHeight", &LoadSet::max_load_handling_height),
    field("minLoadHandlingDepth", &LoadSet::min_load_handling_depth),
    field("maxLoadHandlingDepth", &LoadSet::max_load_handling_depth),
    field("minLoadHandlingTilt", &LoadSet::min_load_handling_tilt),
    field("maxLoadHandlingTilt", &LoadSet::max_load_handling_tilt),
    field("agvSpeedLimit", &LoadSet::agv_speed_limit),
    field("agvAccelerationLimit", &LoadSet::agv_acceleration_limit),
    field("agvDecelerationLimit", &LoadSet::agv_deceleration_limit),
    field("pickTime", &LoadSet::pick_time), field("dropTime", &LoadSet::drop_time),
    field("description", &LoadSet::description));

// loadPositions is also a key of LoadSet. The two do not clash, as they stand in different JSON
// objects and are bound to members of different structs.
constexpr auto load_specification_fields =
    std::make_tuple(field("loadPositions", &LoadSpecification::load_positions),
                    field("loadSets", &LoadSpecification::load_sets));
}  // namespace

// nlohmann::json finds these functions by argument-dependent lookup, so they must stay in the
// namespace of their records. They also have to stay outside the unnamed namespace above, which
// would give them internal linkage and hide them from other files.
void to_json(nlohmann::json& j, const Position& v) { codec::encode(j, v, position_fields); }
void from_json(const nlohmann::json& j, Position& v) { codec::decode(j, v, position_fields); }
void to_json(nlohmann::json& j, const WheelDefinition& v) { codec::encode(j, v, wheel_definition_fields); }
void from_json(const nlohmann::json& j, WheelDefinition& v) { codec::decode(j, v, wheel_definition_fields); }
void to_json(nlohmann::json& j, const PolygonPoint& v) { codec::encode(j, v, polygon_point_fields); }
void from_json(const nlohmann::json& j, PolygonPoint& v) { codec::decode(j, v, polygon_point_fields); }
void to_json(nlohmann::json& j, const Envelope2d& v) { codec::encode(j, v, envelope2d_fields); }
void from_json(const nlohmann::json& j, Envelope2d& v) { codec::decode(j, v, envelope2d_fields); }
void to_json(nlohmann::json& j, const Envelope3d& v) { codec::encode(j, v, envelope3d_fields); }
void from_json(const nlohmann::json& j, Envelope3d& v) { codec::decode(j, v, envelope3d_fields); }
void to_json(nlohmann::json& j, const AGVGeometry& v) { codec::encode(j, v, agv_geometry_fields); }
void from_json(const nlohmann::json& j, AGVGeometry& v) { codec::decode(j, v, agv_geometry_fields); }
void to_json(nlohmann::json& j, const LoadSet& v) { codec::encode(j, v, load_set_fields); }
void from_json(const nlohmann::json& j, LoadSet& v) { codec::decode(j, v, load_set_fields); }
void to_json(nlohmann::json& j, const LoadSpecification& v) {
  codec::encode(j, v, load_specification_fields);
}
void from_json(const nlohmann::json& j, LoadSpecification& v) {
  codec::decode(j, v, load_specification_fields);
}

}  // namespace kestrun::types
