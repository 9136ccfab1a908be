/*
 * Holds plain geometry records whose members compare exactly, with a JSON conversion pair for
 * each; a Trajectory owns its control points by value.
 */
#pragma once
// Where an order's node lies, and the NURBS curve an edge follows.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrun::types {

struct NodePosition {
  double x{};
  double y{};
  // Unset is not the same as 0.0: the two compare unequal.
  std::optional<double> theta;
  std::optional<double> allowed_deviation_x_y;
  std::optional<double> allowed_deviation_theta;
  std::string map_id;
  std::optional<std::string> map_description;

  bool operator==(const NodePosition&) const = default;
};

struct ControlPoint {
  double x{};
  double y{};
  double weight = 1.0;  // may be absent in JSON; always written

  bool operator==(const ControlPoint&) const = default;
};

struct Trajectory {
  double degree = 1.0;
  // By the usual NURBS rule the count is control points plus degree plus one, so 4 points of
  // degree 3 go with 8 knots; the record itself stores any count.
  std::vector<double> knot_vector;
  std::vector<ControlPoint> control_points;

  bool operator==(const Trajectory&) const = default;
};

void to_json(nlohmann::json& j, const NodePosition& v);
void from_json(const nlohmann::json& j, NodePosition& v);
void to_json(nlohmann::json& j, const ControlPoint& v);
void from_json(const nlohmann::json& j, ControlPoint& v);
void to_json(nlohmann::json& j, const Trajectory& v);
void from_json(const nlohmann::json& j, Trajectory& v);

}  // namespace kestrun::types
