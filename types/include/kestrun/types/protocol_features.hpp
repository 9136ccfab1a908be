#pragma once
// The optional protocol fields a vehicle handles and the actions it can run.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/enums.hpp"

namespace kestrun::types {

// One optional protocol field, named by free text, and whether the vehicle supports or needs it.
struct OptionalParameter {
  std::string parameter;
  Support support = Support::SUPPORTED;
  std::optional<std::string> description;

  bool operator==(const OptionalParameter&) const = default;
};

// Describes a parameter an action accepts: its key and the data type of its value (no value).
struct ActionParameterFactsheet {
  std::string key;
  ValueDataType value_data_type = ValueDataType::BOOL;
  std::optional<std::string> description;
  std::optional<bool> is_optional;

  bool operator==(const ActionParameterFactsheet&) const = default;
};

// One action the vehicle can run. List order matters for equality; repeats are kept.
struct AGVAction {
  std::string action_type;
  std::vector<ActionScope> action_scopes;
  std::optional<std::vector<ActionParameterFactsheet>> action_parameters;
  std::optional<std::string> result_description;
  std::optional<std::string> action_description;
  std::optional<std::vector<BlockingType>> blocking_types;

  bool operator==(const AGVAction&) const = default;
};

struct ProtocolFeatures {
  std::vector<OptionalParameter> optional_parameters;
  std::vector<AGVAction> agv_actions;

  bool operator==(const ProtocolFeatures&) const = default;
};

void to_json(nlohmann::json& j, const OptionalParameter& v);
void from_json(const nlohmann::json& j, OptionalParameter& v);
void to_json(nlohmann::json& j, const ActionParameterFactsheet& v);
void from_json(const nlohmann::json& j, ActionParameterFactsheet& v);
void to_json(nlohmann::json& j, const AGVAction& v);
void from_json(const nlohmann::json& j, AGVAction& v);
void to_json(nlohmann::json& j, const ProtocolFeatures& v);
void from_json(const nlohmann::json& j, ProtocolFeatures& v);

}  // namespace kestrun::types
