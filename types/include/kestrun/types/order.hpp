#pragma once
// The "order" message: the route a vehicle is to drive, as nodes joined by edges, each with the
// actions to run there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/action.hpp"
#include "kestrun/types/enums.hpp"
#include "kestrun/types/header.hpp"
#include "kestrun/types/trajectory.hpp"

namespace kestrun::types {

// Actions in nodes and edges compare by type and id only (see Action).
struct Node {
  std::string node_id;
  std::uint32_t sequence_id{};
  bool released{};
  std::vector<Action> actions;
  std::optional<NodePosition> node_position;
  std::optional<std::string> node_description;

  bool operator==(const Node&) const = default;
};

struct Edge {
  std::string edge_id;
  std::uint32_t sequence_id{};
  std::string start_node_id;
  std::string end_node_id;
  bool released{};
  std::vector<Action> actions;
  std::optional<std::string> edge_description;
  std::optional<double> max_speed;
  std::optional<double> max_height;
  std::optional<double> min_height;
  std::optional<double> orientation;
  std::optional<OrientationType> orientation_type;
  std::optional<std::string> direction;  // free text, kept unchanged
  std::optional<bool> rotation_allowed;
  std::optional<double> max_rotation_speed;
  std::optional<Trajectory> trajectory;
  std::optional<double> length;

  bool operator==(const Edge&) const = default;
};

struct Order {
  Header header;
  std::string order_id;
  std::uint32_t order_update_id{};
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::optional<std::string> zone_set_id;

  bool operator==(const Order&) const = default;
};

void to_json(nlohmann::json& j, const Node& v);
void from_json(const nlohmann::json& j, Node& v);
void to_json(nlohmann::json& j, const Edge& v);
void from_json(const nlohmann::json& j, Edge& v);
void to_json(nlohmann::json& j, const Order& v);
void from_json(const nlohmann::json& j, Order& v);

}  // namespace kestrun::types
