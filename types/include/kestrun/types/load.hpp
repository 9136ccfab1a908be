#pragma once
// A load on the vehicle, with the reference point and size of its bounding box.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrun::types {

// Scalar members start at zero even when a record is default-initialised (`T t;`), not only
// when it is value-initialised (`T t{};`).
struct BoundingBoxReference {
  double x{};
  double y{};
  double z{};
  std::optional<double> theta;

  bool operator==(const BoundingBoxReference&) const = default;
};

struct LoadDimensions {
  double length{};
  double width{};
  std::optional<double> height;

  bool operator==(const LoadDimensions&) const = default;
};

// Every member is optional: an empty load encodes to null and anything but an object decodes
// to an empty load.
struct Load {
  std::optional<std::string> load_id;
  std::optional<std::string> load_type;
  std::optional<std::string> load_position;
  std::optional<BoundingBoxReference> bounding_box_reference;
  std::optional<LoadDimensions> load_dimensions;
  std::optional<double> weight;

  bool operator==(const Load&) const = default;
};

void to_json(nlohmann::json& j, const BoundingBoxReference& v);
void from_json(const nlohmann::json& j, BoundingBoxReference& v);
void to_json(nlohmann::json& j, const LoadDimensions& v);
void from_json(const nlohmann::json& j, LoadDimensions& v);
void to_json(nlohmann::json& j, const Load& v);
void from_json(const nlohmann::json& j, Load& v);

}  // namespace kestrun::types
