/*
 * Converts four protocol feature records to and from JSON. Each record has a key table, and its
 * to_json and from_json hand that table to codec::encode and codec::decode, so the functions hold
 * no key names themselves. A new key therefore needs a table entry and no change to the functions.
 */
#include "kestrun/types/protocol_features.hpp"

#include "codec.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto optional_parameter_fields = std::make_tuple(
    field("parameter", &OptionalParameter::parameter),
    field("support", &OptionalParameter::support),
    field("description", &OptionalParameter::description));

// "isOptional" is an ordinary entry like the others; its value does not steer how this record is
// decoded.
constexpr auto action_parameter_factsheet_fields = std::make_tuple(
    field("key", &ActionParameterFactsheet::key),
    field("valueDataType", &ActionParameterFactsheet::value_data_type),
    field("description", &ActionParameterFactsheet::description),
    field("isOptional", &ActionParameterFactsheet::is_optional));

// A tuple keeps the exact type of every entry, which an array could not do once the members
// pointed to differ in type.
constexpr auto agv_action_fields = std::make_tuple(
    field("actionType", &AGVAction::action_type), field("actionScopes", &AGVAction::action_scopes),
    field("actionParameters", &AGVAction::action_parameters),
    field("resultDescription", &AGVAction::result_description),
    field("actionDescription", &AGVAction::action_description),
    field("blockingTypes", &AGVAction::blocking_types));

// "optionalParameters" is read before "agvActions", so a fault in the first is met before the
// second is looked at.
constexpr auto protocol_features_fields =
    std::make_tuple(field("optionalParameters", &ProtocolFeatures::optional_parameters),
                    field("agvActions", &ProtocolFeatures::agv_actions));
}  // namespace

void to_json(nlohmann::json& j, const OptionalParameter& v) {
  codec::encode(j, v, optional_parameter_fields);
}
void from_json(const nlohmann::json& j, OptionalParameter& v) {
  codec::decode(j, v, optional_parameter_fields);
}
void to_json(nlohmann::json& j, const ActionParameterFactsheet& v) {
  codec::encode(j, v, action_parameter_factsheet_fields);
}
void from_json(const nlohmann::json& j, ActionParameterFactsheet& v) {
  codec::decode(j, v, action_parameter_factsheet_fields);
}
void to_json(nlohmann::json& j, const AGVAction& v) { codec::encode(j, v, agv_action_fields); }
void from_json(const nlohmann::json& j, AGVAction& v) { codec::decode(j, v, agv_action_fields); }
void to_json(nlohmann::json& j, const ProtocolFeatures& v) {
  codec::encode(j, v, protocol_features_fields);
}
// The record is filled in place, so it must exist before the call; when the JSON library creates
// it through get, the type needs a default constructor.
void from_json(const nlohmann::json& j, ProtocolFeatures& v) {
  codec::decode(j, v, protocol_features_fields);
}

}  // namespace kestrun::types
