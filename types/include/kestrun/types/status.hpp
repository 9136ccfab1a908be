#pragma once
// Status blocks a vehicle reports: action states, battery, errors, information and safety.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/enums.hpp"

namespace kestrun::types {

// Scalar members start at zero even when a record is default-initialised (`T t;`), not only
// when it is value-initialised (`T t{};`).
struct ActionState {
  std::string action_id;
  std::optional<std::string> action_type;
  std::optional<std::string> action_description;
  ActionStatus action_status{};
  std::optional<std::string> result_description;

  bool operator==(const ActionState&) const = default;
};

// No range checks: a charge above 100 or a negative health is kept as given.
struct BatteryState {
  double battery_charge{};
  std::optional<double> battery_voltage;
  std::optional<std::int8_t> battery_health;
  bool charging{};
  std::optional<std::uint32_t> reach;

  bool operator==(const BatteryState&) const = default;
};

struct ErrorReference {
  std::string reference_key;
  std::string reference_value;

  bool operator==(const ErrorReference&) const = default;
};

struct Error {
  std::string error_type;
  std::optional<std::vector<ErrorReference>> error_references;
  std::optional<std::string> error_description;
  ErrorLevel error_level{};

  bool operator==(const Error&) const = default;
};

struct InfoReference {
  std::string reference_key;
  std::string reference_value;

  bool operator==(const InfoReference&) const = default;
};

struct Info {
  std::string info_type;
  std::optional<std::vector<InfoReference>> info_references;
  std::optional<std::string> info_description;
  InfoLevel info_level{};

  bool operator==(const Info&) const = default;
};

struct SafetyState {
  EStop e_stop = EStop::NONE;  // no emergency stop unless one is reported
  bool field_violation{};

  bool operator==(const SafetyState&) const = default;
};

void to_json(nlohmann::json& j, const ActionState& v);
void from_json(const nlohmann::json& j, ActionState& v);
void to_json(nlohmann::json& j, const BatteryState& v);
void from_json(const nlohmann::json& j, BatteryState& v);
void to_json(nlohmann::json& j, const ErrorReference& v);
void from_json(const nlohmann::json& j, ErrorReference& v);
void to_json(nlohmann::json& j, const Error& v);
void from_json(const nlohmann::json& j, Error& v);
void to_json(nlohmann::json& j, const InfoReference& v);
void from_json(const nlohmann::json& j, InfoReference& v);
void to_json(nlohmann::json& j, const Info& v);
void from_json(const nlohmann::json& j, Info& v);
void to_json(nlohmann::json& j, const SafetyState& v);
void from_json(const nlohmann::json& j, SafetyState& v);

}  // namespace kestrun::types
