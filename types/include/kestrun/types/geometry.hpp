#pragma once
// The factsheet's description of the vehicle's body (wheels and envelopes) and of the loads it
// can handle.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/enums.hpp"
#include "kestrun/types/load.hpp"

namespace kestrun::types {

// Where a wheel sits in the vehicle's coordinate system.
struct Position {
  double x = 0.0;
  double y = 0.0;
  std::optional<double> theta;

  bool operator==(const Position&) const = default;
};

// The wheel's kind travels under the JSON key "type".
struct WheelDefinition {
  WheelDefinitionType type = WheelDefinitionType::DRIVE;
  bool is_active_driven = false;
  bool is_active_steered = false;
  Position position;
  double diameter = 0.0;
  double width = 0.0;
  double center_displacement = 0.0;
  std::optional<std::string> constraints;

  bool operator==(const WheelDefinition&) const = default;
};

// A corner of a two-dimensional envelope.
struct PolygonPoint {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const PolygonPoint&) const = default;
};

struct Envelope2d {
  std::string set;
  std::vector<PolygonPoint> polygon_points;
  std::optional<std::string> description;

  bool operator==(const Envelope2d&) const = default;
};

// A three-dimensional envelope in some named format, given inline as text or by a link.
struct Envelope3d {
  std::string set;
  std::string format;
  std::optional<std::string> data;
  std::optional<std::string> url;
  std::optional<std::string> description;

  bool operator==(const Envelope3d&) const = default;
};

// Every member is optional: an empty geometry encodes to null and anything but an object
// decodes to an empty geometry. A set empty list stays distinct from an unset one.
struct AGVGeometry {
  std::optional<std::vector<WheelDefinition>> wheel_definitions;
  std::optional<std::vector<Envelope2d>> envelopes2d;
  std::optional<std::vector<Envelope3d>> envelopes3d;

  bool operator==(const AGVGeometry&) const = default;
};

struct LoadSet {
  std::string set_name;
  std::string load_type;
  std::optional<std::vector<std::string>> load_positions;
  std::optional<BoundingBoxReference> bounding_box_reference;
  std::optional<LoadDimensions> load_dimensions;
  std::optional<double> max_weight;
  std::optional<double> min_load_handling_height;
  std::optional<double> max_load_handling_height;
  std::optional<double> min_load_handling_depth;
  std::optional<double> max_load_handling_depth;
  std::optional<double> min_load_handling_tilt;
  std::optional<double> max_load_handling_tilt;
  std::optional<double> agv_speed_limit;
  std::optional<double> agv_acceleration_limit;
  std::optional<double> agv_deceleration_limit;
  std::optional<double> pick_time;
  std::optional<double> drop_time;
  std::optional<std::string> description;

  bool operator==(const LoadSet&) const = default;
};

// Every member is optional, as in AGVGeometry.
struct LoadSpecification {
  std::optional<std::vector<std::string>> load_positions;
  std::optional<std::vector<LoadSet>> load_sets;

  bool operator==(const LoadSpecification&) const = default;
};

void to_json(nlohmann::json& j, const Position& v);
void from_json(const nlohmann::json& j, Position& v);
void to_json(nlohmann::json& j, const WheelDefinition& v);
void from_json(const nlohmann::json& j, WheelDefinition& v);
void to_json(nlohmann::json& j, const PolygonPoint& v);
void from_json(const nlohmann::json& j, PolygonPoint& v);
void to_json(nlohmann::json& j, const Envelope2d& v);
void from_json(const nlohmann::json& j, Envelope2d& v);
void to_json(nlohmann::json& j, const Envelope3d& v);
void from_json(const nlohmann::json& j, Envelope3d& v);
void to_json(nlohmann::json& j, const AGVGeometry& v);
void from_json(const nlohmann::json& j, AGVGeometry& v);
void to_json(nlohmann::json& j, const LoadSet& v);
void from_json(const nlohmann::json& j, LoadSet& v);
void to_json(nlohmann::json& j, const LoadSpecification& v);
void from_json(const nlohmann::json& j, LoadSpecification& v);

}  // namespace kestrun::types
