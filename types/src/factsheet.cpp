/*
 * Converts the factsheet message and its type and physical parameter sections between records and
 * nlohmann JSON trees. Each record has one constexpr table pairing JSON keys with member pointers,
 * and both directions use that table through codec::encode and codec::decode. These records have
 * no direct token reader, so a factsheet's text is decoded through the tree.
 */
#include "kestrun/types/factsheet.hpp"

#include "codec.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto type_specification_fields = std::make_tuple(
    field("seriesName", &TypeSpecification::series_name),
    field("agvKinematic", &TypeSpecification::agv_kinematic),
    field("agvClass", &TypeSpecification::agv_class),
    field("maxLoadMass", &TypeSpecification::max_load_mass),
    field("localizationTypes", &TypeSpecification::localization_types),
    field("navigationTypes", &TypeSpecification::navigation_types),
    field("seriesDescription", &TypeSpecification::series_description));

// Whether a key may be missing is decided by the member's type, through Field<R, M>::optional, so
// changing a member's type can change which texts are accepted without any edit here.
constexpr auto physical_parameters_fields = std::make_tuple(
    field("speedMin", &PhysicalParameters::speed_min),
    field("speedMax", &PhysicalParameters::speed_max),
    field("accelerationMax", &PhysicalParameters::acceleration_max),
    field("decelerationMax", &PhysicalParameters::deceleration_max),
    field("heightMin", &PhysicalParameters::height_min),
    field("heightMax", &PhysicalParameters::height_max),
    field("width", &PhysicalParameters::width), field("length", &PhysicalParameters::length),
    field("angularSpeedMin", &PhysicalParameters::angular_speed_min),
    field("angularSpeedMax", &PhysicalParameters::angular_speed_max));

// The header entry stays first: Header's to_json replaces the whole value it is given, so keys
// written earlier into the same object would be lost.
constexpr auto factsheet_fields = std::make_tuple(
    codec::header(&Factsheet::header),
    field("typeSpecification", &Factsheet::type_specification),
    field("physicalParameters", &Factsheet::physical_parameters),
    field("protocolLimits", &Factsheet::protocol_limits),
    field("protocolFeatures", &Factsheet::protocol_features),
    field("agvGeometry", &Factsheet::agv_geometry),
    field("loadSpecification", &Factsheet::load_specification),
    field("localizationParameters", &Factsheet::localization_parameters));
}  // namespace

void to_json(nlohmann::json& j, const TypeSpecification& v) {
  codec::encode(j, v, type_specification_fields);
}
void from_json(const nlohmann::json& j, TypeSpecification& v) {
  codec::decode(j, v, type_specification_fields);
}
void to_json(nlohmann::json& j, const PhysicalParameters& v) {
  codec::encode(j, v, physical_parameters_fields);
}
void from_json(const nlohmann::json& j, PhysicalParameters& v) {
  codec::decode(j, v, physical_parameters_fields);
}
void to_json(nlohmann::json& j, const Factsheet& v) { codec::encode(j, v, factsheet_fields); }
void from_json(const nlohmann::json& j, Factsheet& v) { codec::decode(j, v, factsheet_fields); }

}  // namespace kestrun::types
