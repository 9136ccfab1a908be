/*
 * Maps action records to and from JSON through one constexpr table per type, which the conversion
 * functions pass to the shared codec.
 */
#include "kestrun/types/action.hpp"

#include "codec.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto action_parameter_fields =
    std::make_tuple(field("key", &ActionParameter::key), field("value", &ActionParameter::value));

constexpr auto action_fields = std::make_tuple(
    field("actionType", &Action::action_type), field("actionId", &Action::action_id),
    field("blockingType", &Action::blocking_type),
    field("actionDescription", &Action::action_description),
    field("actionParameters", &Action::action_parameters));

// The header stays first because encoding it replaces the whole value; an "actions" key written
// earlier would be lost.
constexpr auto instant_actions_fields = std::make_tuple(
    codec::header(&InstantActions::header), field("actions", &InstantActions::actions));
}  // namespace

// Two actions with the same type and id are equal even when their blocking type or parameters
// differ.
bool Action::operator==(const Action& other) const {
  return action_type == other.action_type && action_id == other.action_id;
}

void to_json(nlohmann::json& j, const ActionParameter& v) { codec::encode(j, v, action_parameter_fields); }
void from_json(const nlohmann::json& j, ActionParameter& v) { codec::decode(j, v, action_parameter_fields); }
void to_json(nlohmann::json& j, const Action& v) { codec::encode(j, v, action_fields); }
// An absent key of a std::optional member leaves that member untouched, so decoding into a reused
// record can keep an old value.
void from_json(const nlohmann::json& j, Action& v) { codec::decode(j, v, action_fields); }
void to_json(nlohmann::json& j, const InstantActions& v) { codec::encode(j, v, instant_actions_fields); }
void from_json(const nlohmann::json& j, InstantActions& v) { codec::decode(j, v, instant_actions_fields); }

}  // namespace kestrun::types
