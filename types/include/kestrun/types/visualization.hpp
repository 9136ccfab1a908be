#pragma once
// The vehicle's pose and speed, and the "visualization" message that carries them.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/header.hpp"

namespace kestrun::types {

// Scalar members start at zero even when a record is default-initialised (`T t;`), not only
// when it is value-initialised (`T t{};`).
struct AGVPosition {
  bool position_initialized{};
  std::optional<double> localization_score;
  std::optional<double> deviation_range;
  double x{};
  double y{};
  double theta{};
  std::string map_id;
  std::optional<std::string> map_description;

  // Compares the pose and its quality only; map_id and map_description are left out.
  bool operator==(const AGVPosition& other) const;
};

// Every member is optional: an empty velocity encodes to null and anything but an object
// decodes to an empty velocity.
struct Velocity {
  std::optional<double> vx;
  std::optional<double> vy;
  std::optional<double> omega;

  bool operator==(const Velocity&) const = default;
};

struct Visualization {
  Header header;
  std::optional<AGVPosition> agv_position;
  std::optional<Velocity> velocity;

  bool operator==(const Visualization&) const = default;
};

void to_json(nlohmann::json& j, const AGVPosition& v);
void from_json(const nlohmann::json& j, AGVPosition& v);
void to_json(nlohmann::json& j, const Velocity& v);
void from_json(const nlohmann::json& j, Velocity& v);
void to_json(nlohmann::json& j, const Visualization& v);
void from_json(const nlohmann::json& j, Visualization& v);

}  // namespace kestrun::types
