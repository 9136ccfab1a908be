/*
 * Defines how NodeState, EdgeState and State are written as JSON and read back. One table per
 * record feeds three paths: encode and decode work on a JSON tree, while read_object takes the
 * values straight from the tokens of the text. decode_message<State> tries the token path first
 * and falls back to the tree, so the two have to agree on the keys, and the shared table gives
 * them that.
 */
#include "kestrun/types/state.hpp"

#include "codec.hpp"
#include "direct_reading.hpp"

namespace kestrun::types {
namespace {
using codec::field;

// Each table lists the keys in the order they are read. The State table also fixes the order
// in which values are written, so an encoding fault is the first one in that order.
constexpr auto node_state_fields = std::make_tuple(
    field("nodeId", &NodeState::node_id), field("sequenceId", &NodeState::sequence_id),
    field("released", &NodeState::released),
    field("nodeDescription", &NodeState::node_description),
    field("nodePosition", &NodeState::node_position));

// On the tree path "trajectory" is read last, so a fault in "edgeId" or "sequenceId" is met before
// the curve is decoded.
constexpr auto edge_state_fields = std::make_tuple(
    field("edgeId", &EdgeState::edge_id), field("sequenceId", &EdgeState::sequence_id),
    field("released", &EdgeState::released),
    field("edgeDescription", &EdgeState::edge_description),
    field("trajectory", &EdgeState::trajectory));

// codec::header takes no key, unlike the field entries, and stands first, so header faults are met
// before one in "orderId". On the tree path a state with a bad "orderId" and a bad "loads" fails
// on "orderId", because the optional keys come last.
constexpr auto state_fields = std::make_tuple(
    codec::header(&State::header), field("orderId", &State::order_id),
    field("orderUpdateId", &State::order_update_id), field("lastNodeId", &State::last_node_id),
    field("lastNodeSequenceId", &State::last_node_sequence_id), field("driving", &State::driving),
    field("operatingMode", &State::operating_mode), field("nodeStates", &State::node_states),
    field("edgeStates", &State::edge_states), field("actionStates", &State::action_states),
    field("errors", &State::errors), field("batteryState", &State::battery_state),
    field("safetyState", &State::safety_state),
    // optional keys
    field("zoneSetId", &State::zone_set_id), field("paused", &State::paused),
    field("newBaseRequest", &State::new_base_request),
    field("distanceSinceLastNode", &State::distance_since_last_node),
    field("agvPosition", &State::agv_position), field("velocity", &State::velocity),
    field("loads", &State::loads), field("information", &State::information));
}  // namespace

void to_json(nlohmann::json& j, const NodeState& v) { codec::encode(j, v, node_state_fields); }
void from_json(const nlohmann::json& j, NodeState& v) { codec::decode(j, v, node_state_fields); }
void to_json(nlohmann::json& j, const EdgeState& v) { codec::encode(j, v, edge_state_fields); }
void from_json(const nlohmann::json& j, EdgeState& v) { codec::decode(j, v, edge_state_fields); }
void to_json(nlohmann::json& j, const State& v) { codec::encode(j, v, state_fields); }
// decode_through_tree calls this overload for a State once the token path has given up.
void from_json(const nlohmann::json& j, State& v) { codec::decode(j, v, state_fields); }


// Direct reading by the same tables.
void codec::read_record(TokenReader& in, NodeState& v) { read_object(in, v, node_state_fields); }
// The qualified name defines a function already declared in codec, so a changed signature fails to
// compile here instead of adding an overload. Names in the body are looked up in codec first,
// which is why read_object needs no prefix.
void codec::read_record(TokenReader& in, EdgeState& v) { read_object(in, v, edge_state_fields); }
// read_message_directly calls this overload with a new State and accepts the result only if no
// tokens are left afterwards.
void codec::read_record(TokenReader& in, State& v) { read_object(in, v, state_fields); }

}  // namespace kestrun::types
