#pragma once
// Where a robot is asked to drive (a node of an order) or where it is told it stands (a
// localization). Built by the request handlers; read-only for the fleet adapter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrun::rmf_migration {

class Destination {
 public:
  Destination(std::string map, std::array<double, 3> position, std::optional<std::uint32_t> graph_index = {},
              std::optional<std::string> name = {}, std::optional<double> speed_limit = {})
      : map_(std::move(map)),
        position_(position),
        graph_index_(graph_index),
        name_(std::move(name)),
        speed_limit_(speed_limit) {}

  const std::string& map() const { return map_; }
  // x, y and yaw.
  std::array<double, 3> position() const { return position_; }
  std::array<double, 2> xy() const { return {position_[0], position_[1]}; }
  double yaw() const { return position_[2]; }
  // For a node: its sequence id and its node id. Unset for a localization.
  std::optional<std::uint32_t> graph_index() const { return graph_index_; }
  std::optional<std::string> name() const { return name_; }
  // Never set by this layer.
  std::optional<double> speed_limit() const { return speed_limit_; }

 private:
  std::string map_;
  std::array<double, 3> position_;
  std::optional<std::uint32_t> graph_index_;
  std::optional<std::string> name_;
  std::optional<double> speed_limit_;
};

}  // namespace kestrun::rmf_migration
