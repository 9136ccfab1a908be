/*
 * Converts loads and their bounding box and dimensions records by two routes, the JSON tree and
 * the flat token list. Both use the same key tables, so a key added to a table takes effect in
 * encoding, tree decoding and direct reading together.
 */
#include "kestrun/types/load.hpp"

#include "codec.hpp"
#include "direct_reading.hpp"

namespace kestrun::types {
namespace {
using codec::field;

constexpr auto bounding_box_reference_fields = std::make_tuple(
    field("x", &BoundingBoxReference::x), field("y", &BoundingBoxReference::y),
    field("z", &BoundingBoxReference::z), field("theta", &BoundingBoxReference::theta));

constexpr auto load_dimensions_fields =
    std::make_tuple(field("length", &LoadDimensions::length),
                    field("width", &LoadDimensions::width), field("height", &LoadDimensions::height));

constexpr auto load_fields = std::make_tuple(
    field("loadId", &Load::load_id), field("loadType", &Load::load_type),
    field("loadPosition", &Load::load_position),
    field("boundingBoxReference", &Load::bounding_box_reference),
    field("loadDimensions", &Load::load_dimensions), field("weight", &Load::weight));
}  // namespace

void to_json(nlohmann::json& j, const BoundingBoxReference& v) {
  codec::encode(j, v, bounding_box_reference_fields);
}
void from_json(const nlohmann::json& j, BoundingBoxReference& v) {
  codec::decode(j, v, bounding_box_reference_fields);
}
void to_json(nlohmann::json& j, const LoadDimensions& v) { codec::encode(j, v, load_dimensions_fields); }
void from_json(const nlohmann::json& j, LoadDimensions& v) { codec::decode(j, v, load_dimensions_fields); }
void to_json(nlohmann::json& j, const Load& v) { codec::encode(j, v, load_fields); }
void from_json(const nlohmann::json& j, Load& v) { codec::decode(j, v, load_fields); }


// Direct reading by the same tables.
void codec::read_record(TokenReader& in, BoundingBoxReference& v) { read_object(in, v, bounding_box_reference_fields); }
// The qualified name needs a matching declaration in direct_reading.hpp, which is also what makes
// a type satisfy DirectRecord and so readable as a nested record.
void codec::read_record(TokenReader& in, LoadDimensions& v) { read_object(in, v, load_dimensions_fields); }
// Members are written straight into v, so a Mismatch can leave it partly filled: with loadId given
// twice, the first is stored before the second throws. read_direct avoids exposing this by reading
// into a fresh record.
void codec::read_record(TokenReader& in, Load& v) { read_object(in, v, load_fields); }

}  // namespace kestrun::types
