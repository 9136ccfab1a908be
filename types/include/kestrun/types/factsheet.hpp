#pragma once
// The "factsheet" message, in which a vehicle describes itself to the master control.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/enums.hpp"
#include "kestrun/types/geometry.hpp"
#include "kestrun/types/header.hpp"
#include "kestrun/types/protocol_features.hpp"
#include "kestrun/types/protocol_limits.hpp"

namespace kestrun::types {

// What kind of vehicle it is. The localization and navigation types are free texts.
struct TypeSpecification {
  std::string series_name;
  AGVKinematic agv_kinematic = AGVKinematic::DIFF;
  AGVClass agv_class = AGVClass::FORKLIFT;
  double max_load_mass = 0.0;
  std::vector<std::string> localization_types;
  std::vector<std::string> navigation_types;
  std::optional<std::string> series_description;

  bool operator==(const TypeSpecification&) const = default;
};

// Speeds in m/s, accelerations in m/s², sizes in m, angular speeds in rad/s; stored unchecked.
struct PhysicalParameters {
  double speed_min = 0.0;
  double speed_max = 0.0;
  double acceleration_max = 0.0;
  double deceleration_max = 0.0;
  double height_min = 0.0;
  double height_max = 0.0;
  double width = 0.0;
  double length = 0.0;
  std::optional<double> angular_speed_min;
  std::optional<double> angular_speed_max;

  bool operator==(const PhysicalParameters&) const = default;
};

// All six blocks are required keys; "agvGeometry" and "loadSpecification" may hold null.
struct Factsheet {
  Header header;
  TypeSpecification type_specification;
  PhysicalParameters physical_parameters;
  ProtocolLimits protocol_limits;
  ProtocolFeatures protocol_features;
  AGVGeometry agv_geometry;
  LoadSpecification load_specification;
  std::optional<std::string> localization_parameters;

  bool operator==(const Factsheet&) const = default;
};

void to_json(nlohmann::json& j, const TypeSpecification& v);
void from_json(const nlohmann::json& j, TypeSpecification& v);
void to_json(nlohmann::json& j, const PhysicalParameters& v);
void from_json(const nlohmann::json& j, PhysicalParameters& v);
void to_json(nlohmann::json& j, const Factsheet& v);
void from_json(const nlohmann::json& j, Factsheet& v);

}  // namespace kestrun::types
