/*
 * Models one vehicle report: State gathers header, order progress, pose, loads, actions, battery,
 * errors and safety, and owns its NodeState and EdgeState lists by value. Each record has a
 * to_json and from_json pair in this namespace, where the JSON library finds them by
 * argument-dependent lookup. Equality descends member by member, so it follows whatever rule each
 * nested type sets.
 */
#pragma once
// The "state" message a vehicle reports about itself, with its node and edge states.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/enums.hpp"
#include "kestrun/types/header.hpp"
#include "kestrun/types/load.hpp"
#include "kestrun/types/status.hpp"
#include "kestrun/types/trajectory.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::types {

// Scalar members start at zero even when a record is default-initialised (`T t;`), not only
// when it is value-initialised (`T t{};`).
struct NodeState {
  std::string node_id;
  std::uint32_t sequence_id{};
  std::optional<std::string> node_description;
  std::optional<NodePosition> node_position;
  bool released{};

  bool operator==(const NodeState&) const = default;
};

struct EdgeState {
  std::string edge_id;
  std::uint32_t sequence_id{};
  std::optional<std::string> edge_description;
  bool released{};
  std::optional<Trajectory> trajectory;

  bool operator==(const EdgeState&) const = default;
};

struct State {
  Header header;
  std::string order_id;
  std::uint32_t order_update_id{};
  std::optional<std::string> zone_set_id;
  std::string last_node_id;
  std::uint32_t last_node_sequence_id{};
  std::vector<NodeState> node_states;
  std::vector<EdgeState> edge_states;
  std::optional<AGVPosition> agv_position;
  std::optional<Velocity> velocity;
  // An absent list and an empty one are different values: std::nullopt compares unequal to an
  // engaged empty vector.
  std::optional<std::vector<Load>> loads;
  bool driving{};
  std::optional<bool> paused;
  std::optional<bool> new_base_request;
  std::optional<double> distance_since_last_node;
  std::vector<ActionState> action_states;
  BatteryState battery_state;
  OperatingMode operating_mode{};
  std::vector<Error> errors;
  std::optional<std::vector<Info>> information;
  SafetyState safety_state;

  // Looser than a bitwise match: header timestamps of 1.2 ms and 1.9 ms both count as 1, and
  // positions on different maps can be equal. List order does count.
  bool operator==(const State&) const = default;
};

void to_json(nlohmann::json& j, const NodeState& v);
void from_json(const nlohmann::json& j, NodeState& v);
void to_json(nlohmann::json& j, const EdgeState& v);
void from_json(const nlohmann::json& j, EdgeState& v);
void to_json(nlohmann::json& j, const State& v);
void from_json(const nlohmann::json& j, State& v);

}  // namespace kestrun::types
