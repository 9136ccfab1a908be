/*
 * Converts NodePosition, ControlPoint and Trajectory to and from JSON trees, and also reads them
 * straight from tokens. One table per record serves the three paths, so a key is spelled alike in
 * all of them.
 */
#include "kestrun/types/trajectory.hpp"

#include "codec.hpp"
#include "direct_reading.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto node_position_fields = std::make_tuple(
    field("x", &NodePosition::x), field("y", &NodePosition::y),
    field("mapId", &NodePosition::map_id), field("theta", &NodePosition::theta),
    field("allowedDeviationXY", &NodePosition::allowed_deviation_x_y),
    field("allowedDeviationTheta", &NodePosition::allowed_deviation_theta),
    field("mapDescription", &NodePosition::map_description));

// The weight entry is made with defaulted_field where x and y use field, so codec can treat it by
// a different rule; turning it into a plain field would give that up.
constexpr auto control_point_fields =
    std::make_tuple(field("x", &ControlPoint::x), field("y", &ControlPoint::y),
                    codec::defaulted_field("weight", &ControlPoint::weight));

// On the tree path "controlPoints" is read ahead of "degree", so a malformed control point is met
// before a malformed degree.
constexpr auto trajectory_fields =
    std::make_tuple(field("knotVector", &Trajectory::knot_vector),
                    field("controlPoints", &Trajectory::control_points),
                    field("degree", &Trajectory::degree));
}  // namespace

void to_json(nlohmann::json& j, const NodePosition& v) { codec::encode(j, v, node_position_fields); }
void from_json(const nlohmann::json& j, NodePosition& v) { codec::decode(j, v, node_position_fields); }
void to_json(nlohmann::json& j, const ControlPoint& v) { codec::encode(j, v, control_point_fields); }
// A text that the token path gives up on may be decoded through here instead, so this function and
// read_record have to use the same table.
void from_json(const nlohmann::json& j, ControlPoint& v) { codec::decode(j, v, control_point_fields); }
void to_json(nlohmann::json& j, const Trajectory& v) { codec::encode(j, v, trajectory_fields); }
void from_json(const nlohmann::json& j, Trajectory& v) { codec::decode(j, v, trajectory_fields); }


// Direct reading by the same tables.
void codec::read_record(TokenReader& in, NodePosition& v) { read_object(in, v, node_position_fields); }
void codec::read_record(TokenReader& in, ControlPoint& v) { read_object(in, v, control_point_fields); }
// The tables sit in an unnamed namespace, so the functions that use them have to be defined in
// this source file.
void codec::read_record(TokenReader& in, Trajectory& v) { read_object(in, v, trajectory_fields); }

}  // namespace kestrun::types
