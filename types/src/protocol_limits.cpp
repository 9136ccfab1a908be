/*
 * Converts string and array length limits and timing values to and from JSON. MaxStringLens,
 * MaxArrayLens and Timing have flat key tables, and ProtocolLimits has one key apiece for the
 * three groups. A table entry carries only a key and a member pointer, so the tables settle names
 * and order, while the form of a value has to follow from the member's type. Encoding and decoding
 * share the tables and so cannot disagree on a name.
 */
#include "kestrun/types/protocol_limits.hpp"

#include "codec.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read.
constexpr auto max_string_lens_fields = std::make_tuple(
    field("msgLen", &MaxStringLens::msg_len),
    field("topicSerialLen", &MaxStringLens::topic_serial_len),
    field("topicElemLen", &MaxStringLens::topic_elem_len), field("idLen", &MaxStringLens::id_len),
    field("enumLen", &MaxStringLens::enum_len), field("loadIdLen", &MaxStringLens::load_id_len),
    field("idNumericalOnly", &MaxStringLens::id_numerical_only));

// The dot is part of the key text: "order.nodes" is one flat key beside "instantActions", not a
// "nodes" key inside an "order" object. The spelling "actions.actionsParameters", with its double
// plural, is the JSON name as well, so tidying it would change the format.
constexpr auto max_array_lens_fields = std::make_tuple(
    field("order.nodes", &MaxArrayLens::order_nodes),
    field("order.edges", &MaxArrayLens::order_edges),
    field("node.actions", &MaxArrayLens::node_actions),
    field("edge.actions", &MaxArrayLens::edge_actions),
    field("actions.actionsParameters", &MaxArrayLens::actions_actions_parameters),
    field("instantActions", &MaxArrayLens::instant_actions),
    field("trajectory.knotVector", &MaxArrayLens::trajectory_knot_vector),
    field("trajectory.controlPoints", &MaxArrayLens::trajectory_control_points),
    field("state.nodeStates", &MaxArrayLens::state_node_states),
    field("state.edgeStates", &MaxArrayLens::state_edge_states),
    field("state.loads", &MaxArrayLens::state_loads),
    field("state.actionStates", &MaxArrayLens::state_action_states),
    field("state.errors", &MaxArrayLens::state_errors),
    field("state.information", &MaxArrayLens::state_information),
    field("error.errorReferences", &MaxArrayLens::error_error_references),
    field("information.infoReferences", &MaxArrayLens::information_info_references));

// A record in which "minOrderInterval" and "visualizationInterval" are both malformed fails on
// "minOrderInterval", the earlier entry.
constexpr auto timing_fields =
    std::make_tuple(field("minOrderInterval", &Timing::min_order_interval),
                    field("minStateInterval", &Timing::min_state_interval),
                    field("defaultStateInterval", &Timing::default_state_interval),
                    field("visualizationInterval", &Timing::visualization_interval));

// The two all-optional limits are required keys all the same; null stands for "no limit set".
constexpr auto protocol_limits_fields =
    std::make_tuple(field("maxStringLens", &ProtocolLimits::max_string_lens),
                    field("maxArrayLens", &ProtocolLimits::max_array_lens),
                    field("timing", &ProtocolLimits::timing));
}  // namespace

// The overloads differ in the record type, and the type of v picks the table. A new record needs
// its own pair of functions as well as its own table.
void to_json(nlohmann::json& j, const MaxStringLens& v) { codec::encode(j, v, max_string_lens_fields); }
void from_json(const nlohmann::json& j, MaxStringLens& v) { codec::decode(j, v, max_string_lens_fields); }
void to_json(nlohmann::json& j, const MaxArrayLens& v) { codec::encode(j, v, max_array_lens_fields); }
void from_json(const nlohmann::json& j, MaxArrayLens& v) { codec::decode(j, v, max_array_lens_fields); }
void to_json(nlohmann::json& j, const Timing& v) { codec::encode(j, v, timing_fields); }
void from_json(const nlohmann::json& j, Timing& v) { codec::decode(j, v, timing_fields); }
void to_json(nlohmann::json& j, const ProtocolLimits& v) { codec::encode(j, v, protocol_limits_fields); }
// The tree is taken by const reference, so it is left unchanged and can still be inspected after a
// failed decode.
void from_json(const nlohmann::json& j, ProtocolLimits& v) { codec::decode(j, v, protocol_limits_fields); }

}  // namespace kestrun::types
