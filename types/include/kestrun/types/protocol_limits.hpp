#pragma once
// The limits a vehicle declares for the messages it exchanges: string lengths, array lengths and
// message timing. Data only; nothing checks a message against them.

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kestrun::types {

// Every member is optional: an empty record encodes to null and anything but an object decodes
// to an empty record.
struct MaxStringLens {
  std::optional<std::uint32_t> msg_len;
  std::optional<std::uint32_t> topic_serial_len;
  std::optional<std::uint32_t> topic_elem_len;
  std::optional<std::uint32_t> id_len;
  std::optional<std::uint32_t> enum_len;
  std::optional<std::uint32_t> load_id_len;
  std::optional<bool> id_numerical_only;

  bool operator==(const MaxStringLens&) const = default;
};

// Every member is optional. The JSON keys are flat dotted keys such as "order.nodes".
struct MaxArrayLens {
  std::optional<std::uint32_t> order_nodes;
  std::optional<std::uint32_t> order_edges;
  std::optional<std::uint32_t> node_actions;
  std::optional<std::uint32_t> edge_actions;
  std::optional<std::uint32_t> actions_actions_parameters;
  std::optional<std::uint32_t> instant_actions;
  std::optional<std::uint32_t> trajectory_knot_vector;
  std::optional<std::uint32_t> trajectory_control_points;
  std::optional<std::uint32_t> state_node_states;
  std::optional<std::uint32_t> state_edge_states;
  std::optional<std::uint32_t> state_loads;
  std::optional<std::uint32_t> state_action_states;
  std::optional<std::uint32_t> state_errors;
  std::optional<std::uint32_t> state_information;
  std::optional<std::uint32_t> error_error_references;
  std::optional<std::uint32_t> information_info_references;

  bool operator==(const MaxArrayLens&) const = default;
};

// Intervals in seconds, held as 32-bit floats and widened exactly to double when written.
struct Timing {
  float min_order_interval = 0.0f;
  float min_state_interval = 0.0f;
  std::optional<float> default_state_interval;
  std::optional<float> visualization_interval;

  bool operator==(const Timing&) const = default;
};

struct ProtocolLimits {
  MaxStringLens max_string_lens;  // written as null when no limit is set
  MaxArrayLens max_array_lens;    // likewise
  Timing timing;

  bool operator==(const ProtocolLimits&) const = default;
};

void to_json(nlohmann::json& j, const MaxStringLens& v);
void from_json(const nlohmann::json& j, MaxStringLens& v);
void to_json(nlohmann::json& j, const MaxArrayLens& v);
void from_json(const nlohmann::json& j, MaxArrayLens& v);
void to_json(nlohmann::json& j, const Timing& v);
void from_json(const nlohmann::json& j, Timing& v);
void to_json(nlohmann::json& j, const ProtocolLimits& v);
void from_json(const nlohmann::json& j, ProtocolLimits& v);

}  // namespace kestrun::types
