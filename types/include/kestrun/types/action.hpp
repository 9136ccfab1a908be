#pragma once
// Actions the master control gives a vehicle, and the "instantActions" message that runs them
// outside any order.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/enums.hpp"
#include "kestrun/types/header.hpp"

namespace kestrun::types {

// One parameter of an action; its value is always a text, in JSON too.
struct ActionParameter {
  std::string key;
  std::string value;

  bool operator==(const ActionParameter&) const = default;
};

struct Action {
  std::string action_type;
  std::string action_id;
  BlockingType blocking_type{};
  std::optional<std::string> action_description;
  // An engaged empty list and an unset one stay distinct through JSON.
  std::optional<std::vector<ActionParameter>> action_parameters;

  // An action is identified by its type and id alone: blocking type, description and
  // parameters take no part, also where actions are compared as list elements.
  bool operator==(const Action& other) const;
};

struct InstantActions {
  Header header;
  std::vector<Action> actions;

  bool operator==(const InstantActions&) const = default;
};

void to_json(nlohmann::json& j, const ActionParameter& v);
void from_json(const nlohmann::json& j, ActionParameter& v);
void to_json(nlohmann::json& j, const Action& v);
void from_json(const nlohmann::json& j, Action& v);
void to_json(nlohmann::json& j, const InstantActions& v);
void from_json(const nlohmann::json& j, InstantActions& v);

}  // namespace kestrun::types
