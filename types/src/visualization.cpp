/*
 * Converts AGVPosition, Velocity and Visualization to and from JSON. Visualization is also a
 * message that decode_message accepts: its text is first read through read_record, and from_json
 * takes over when that gives no result. The encoder and both readers use the same tables, which
 * keeps the keys alike on the two routes.
 */
#include "kestrun/types/visualization.hpp"

#include "codec.hpp"
#include "direct_reading.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto agv_position_fields = std::make_tuple(
    field("x", &AGVPosition::x), field("y", &AGVPosition::y), field("theta", &AGVPosition::theta),
    field("mapId", &AGVPosition::map_id),
    field("positionInitialized", &AGVPosition::position_initialized),
    field("mapDescription", &AGVPosition::map_description),
    field("localizationScore", &AGVPosition::localization_score),
    field("deviationRange", &AGVPosition::deviation_range));

// The keys match the member names here, but the strings alone decide the JSON.
constexpr auto velocity_fields = std::make_tuple(
    field("vx", &Velocity::vx), field("vy", &Velocity::vy), field("omega", &Velocity::omega));

// The header entry has no key of its own and comes first, so on the tree path a header fault is
// met before one in "agvPosition" or "velocity".
constexpr auto visualization_fields =
    std::make_tuple(codec::header(&Visualization::header),
                    field("agvPosition", &Visualization::agv_position),
                    field("velocity", &Visualization::velocity));
}  // namespace

bool AGVPosition::operator==(const AGVPosition& other) const {
  return position_initialized == other.position_initialized &&
         localization_score == other.localization_score &&
         deviation_range == other.deviation_range && x == other.x && y == other.y &&
         theta == other.theta;
}

void to_json(nlohmann::json& j, const AGVPosition& v) { codec::encode(j, v, agv_position_fields); }
void from_json(const nlohmann::json& j, AGVPosition& v) { codec::decode(j, v, agv_position_fields); }
void to_json(nlohmann::json& j, const Velocity& v) { codec::encode(j, v, velocity_fields); }
void from_json(const nlohmann::json& j, Velocity& v) { codec::decode(j, v, velocity_fields); }
void to_json(nlohmann::json& j, const Visualization& v) { codec::encode(j, v, visualization_fields); }
// decode_through_tree passes in a value-initialized Visualization, so a member that decoding does
// not set keeps its initial value.
void from_json(const nlohmann::json& j, Visualization& v) { codec::decode(j, v, visualization_fields); }


// Direct reading by the same tables.
void codec::read_record(TokenReader& in, AGVPosition& v) { read_object(in, v, agv_position_fields); }
void codec::read_record(TokenReader& in, Velocity& v) { read_object(in, v, velocity_fields); }
// read_message_directly checks for leftover tokens after this call, so the reader has to stop
// right behind the record and not skip what follows.
void codec::read_record(TokenReader& in, Visualization& v) { read_object(in, v, visualization_fields); }

}  // namespace kestrun::types
