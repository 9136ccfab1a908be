/*
 * Converts the records for actions, battery, errors, information and safety between C++ and JSON.
 * A table per record serves the encoder, the tree decoder and the token reader. A key added to a
 * table is picked up by all three at once, while a new record needs a table, a to_json and
 * from_json pair and a read_record overload.
 */
#include "kestrun/types/status.hpp"

#include "codec.hpp"
#include "direct_reading.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto action_state_fields = std::make_tuple(
    field("actionId", &ActionState::action_id), field("actionStatus", &ActionState::action_status),
    field("actionType", &ActionState::action_type),
    field("actionDescription", &ActionState::action_description),
    field("resultDescription", &ActionState::result_description));

// "batteryCharge" and "charging" lead the table, so on the tree path a fault in either is met
// before one in the voltage, health or reach.
constexpr auto battery_state_fields = std::make_tuple(
    field("batteryCharge", &BatteryState::battery_charge),
    field("charging", &BatteryState::charging),
    field("batteryVoltage", &BatteryState::battery_voltage),
    field("batteryHealth", &BatteryState::battery_health), field("reach", &BatteryState::reach));

// ErrorReference and InfoReference use the same two keys but need separate tables, because a
// pointer to a member of one class cannot be applied to the other.
constexpr auto error_reference_fields =
    std::make_tuple(field("referenceKey", &ErrorReference::reference_key),
                    field("referenceValue", &ErrorReference::reference_value));

// On the tree path "errorReferences" is read before "errorDescription", so a malformed reference
// is met ahead of a malformed description.
constexpr auto error_fields = std::make_tuple(
    field("errorType", &Error::error_type), field("errorLevel", &Error::error_level),
    field("errorReferences", &Error::error_references),
    field("errorDescription", &Error::error_description));

// A key renamed here stays as it was in error_reference_fields, so a change meant for both kinds
// of reference has to be made twice.
constexpr auto info_reference_fields =
    std::make_tuple(field("referenceKey", &InfoReference::reference_key),
                    field("referenceValue", &InfoReference::reference_value));

// The shape mirrors error_fields, but the keys have their own prefix: "infoLevel" here,
// "errorLevel" there.
constexpr auto info_fields = std::make_tuple(
    field("infoType", &Info::info_type), field("infoLevel", &Info::info_level),
    field("infoReferences", &Info::info_references),
    field("infoDescription", &Info::info_description));

// JSON keys are case-sensitive, so "eStop" and "estop" are different keys.
constexpr auto safety_state_fields = std::make_tuple(
    field("eStop", &SafetyState::e_stop), field("fieldViolation", &SafetyState::field_violation));
}  // namespace

// The result goes into j instead of being returned, which is the form the JSON library expects for
// user types.
void to_json(nlohmann::json& j, const ActionState& v) { codec::encode(j, v, action_state_fields); }
void from_json(const nlohmann::json& j, ActionState& v) { codec::decode(j, v, action_state_fields); }
void to_json(nlohmann::json& j, const BatteryState& v) { codec::encode(j, v, battery_state_fields); }
void from_json(const nlohmann::json& j, BatteryState& v) { codec::decode(j, v, battery_state_fields); }
void to_json(nlohmann::json& j, const ErrorReference& v) { codec::encode(j, v, error_reference_fields); }
void from_json(const nlohmann::json& j, ErrorReference& v) { codec::decode(j, v, error_reference_fields); }
void to_json(nlohmann::json& j, const Error& v) { codec::encode(j, v, error_fields); }
void from_json(const nlohmann::json& j, Error& v) { codec::decode(j, v, error_fields); }
void to_json(nlohmann::json& j, const InfoReference& v) { codec::encode(j, v, info_reference_fields); }
void from_json(const nlohmann::json& j, InfoReference& v) { codec::decode(j, v, info_reference_fields); }
void to_json(nlohmann::json& j, const Info& v) { codec::encode(j, v, info_fields); }
void from_json(const nlohmann::json& j, Info& v) { codec::decode(j, v, info_fields); }
void to_json(nlohmann::json& j, const SafetyState& v) { codec::encode(j, v, safety_state_fields); }
void from_json(const nlohmann::json& j, SafetyState& v) { codec::decode(j, v, safety_state_fields); }


// Direct reading by the same tables.
void codec::read_record(TokenReader& in, ActionState& v) { read_object(in, v, action_state_fields); }
// The type of v selects the overload, so generic code such as read_message_directly can call
// read_record without naming a table.
void codec::read_record(TokenReader& in, BatteryState& v) { read_object(in, v, battery_state_fields); }
void codec::read_record(TokenReader& in, ErrorReference& v) { read_object(in, v, error_reference_fields); }
void codec::read_record(TokenReader& in, Error& v) { read_object(in, v, error_fields); }
void codec::read_record(TokenReader& in, InfoReference& v) { read_object(in, v, info_reference_fields); }
void codec::read_record(TokenReader& in, Info& v) { read_object(in, v, info_fields); }
// The reader is shared by non-const reference because reading moves it forward; whatever reads
// next carries on where this record ended.
void codec::read_record(TokenReader& in, SafetyState& v) { read_object(in, v, safety_state_fields); }

}  // namespace kestrun::types
