/*
 * Derives a vehicle's condition from its book and its States without changing either. The small
 * tests on mode, errors, e-stop and connection feed operational_state; order_done feeds is_busy,
 * and state_timeout feeds state_deadline. The remaining functions find the node where an order
 * ends, which tells whether it was driven whole and where an update must join.
 */
#include "vehicle_rules.hpp"

#include <algorithm>

namespace kestrun::master::detail {

using types::ActionStatus;
using types::ConnectionState;
using types::OperatingMode;

bool is_automatic(OperatingMode mode) {
  return mode == OperatingMode::AUTOMATIC || mode == OperatingMode::SEMIAUTOMATIC;
}

bool has_fatal_error(const types::State& state) {
  return std::any_of(state.errors.begin(), state.errors.end(),
                     [](const types::Error& e) { return e.error_level == types::ErrorLevel::FATAL; });
}

bool is_e_stopped(const types::State& state) { return state.safety_state.e_stop != types::EStop::NONE; }

bool is_online(const VehicleBook& book) {
  return book.connection && book.connection->connection_state == ConnectionState::ONLINE;
}

// The order of the tests sets the precedence: a vehicle that is offline and whose last State has a
// fatal error is ERROR, not UNAVAILABLE.
AGVState operational_state(const VehicleBook& book) {
  if (!book.state) return AGVState::STATE_UNKNOWN;
  const types::State& state = *book.state;
  if (has_fatal_error(state)) return AGVState::ERROR;
  if (!is_online(book) || book.timed_out || !is_automatic(state.operating_mode) || is_e_stopped(state)) {
    return AGVState::UNAVAILABLE;
  }
  return AGVState::AVAILABLE;
}

namespace {

bool has_ended(ActionStatus status) {
  return status == ActionStatus::FINISHED || status == ActionStatus::FAILED;
}

}  // namespace

bool order_done(const VehicleBook& book, const types::State& state) {
  if (state.order_id.empty()) return true;
  if (!state.node_states.empty() || !state.edge_states.empty()) return false;
  // True for an empty list, so an order without actions is done once its nodes and edges are gone.
  return std::all_of(state.action_states.begin(), state.action_states.end(),
                     [&](const types::ActionState& a) {
                       return has_ended(a.action_status) || book.open_instant_actions.contains(a.action_id);
                     });
}

bool reached_order_end(const VehicleBook& book, const types::State& state) {
  const NodeRef* end = book.sent_keys.end_of({state.order_id, state.order_update_id});
  // The fallback counts only while the States still show this same order; otherwise the node would
  // belong to another one.
  if (end == nullptr && book.shown_order_id == state.order_id && book.furthest_shown_node) {
    end = &*book.furthest_shown_node;
  }
  // Both ids must match, since a route may visit a node twice: with n1, n2, n1 at sequence ids 0,
  // 2, 4, standing on n1 at 0 is not the end.
  return end != nullptr && state.last_node_id == end->node_id &&
         state.last_node_sequence_id == end->sequence_id;
}

bool is_busy(const VehicleBook& book) {
  // Tested first, because until the order is seen the last State still shows the previous order or
  // none and would make the vehicle look free.
  if (book.sent_order && !book.sent_order_seen) return true;
  return book.state && !order_done(book, *book.state);
}

Clock::duration state_timeout(const VehicleBook& book) {
  using Seconds = std::chrono::duration<double>;
  if (book.factsheet) {
    const auto& interval = book.factsheet->protocol_limits.timing.default_state_interval;
    // NaN fails the test and takes the fallback; infinity and other huge values are clamped.
    if (interval && *interval > 0.0f) {
      // Clamped before it is tripled: 10 s gives 30 s, and infinity gives three days. Zero and
      // negative intervals take the fallback below.
      const double seconds = std::min(static_cast<double>(*interval), longest_state_interval_seconds);
      return std::chrono::duration_cast<Clock::duration>(Seconds(3.0 * seconds));
    }
  }
  return std::chrono::seconds(30);
}

std::optional<Clock::time_point> state_deadline(const VehicleBook& book) {
  if (!book.state || book.timed_out || !is_online(book)) return std::nullopt;
  // With the last State at 100 s, ONLINE at 160 s and a 30 s timeout, the deadline is 190 s;
  // counted from the State alone, it would have passed before the vehicle came back.
  return std::max(book.state_at, book.online_at) + state_timeout(book);
}

std::optional<NodeRef> last_released_node(const types::Order& order) {
  // Searches from the back, so it relies on the nodes being listed in driving order; unreleased
  // ones at the end are skipped.
  for (auto it = order.nodes.rbegin(); it != order.nodes.rend(); ++it) {
    if (it->released) return NodeRef{it->node_id, it->sequence_id};
  }
  return std::nullopt;
}

std::optional<NodeRef> last_released_node(const types::State& state) {
  const types::NodeState* last = nullptr;
  for (const auto& node : state.node_states) {
    // Goes by sequence id, not by list position: released 4 and 6 with unreleased 8 give 6.
    if (node.released && (last == nullptr || node.sequence_id > last->sequence_id)) last = &node;
  }
  if (last != nullptr) return NodeRef{last->node_id, last->sequence_id};
  // With no released node ahead, an update joins where the vehicle last stood, if it has named a
  // node at all.
  if (state.last_node_id.empty()) return std::nullopt;
  return NodeRef{state.last_node_id, state.last_node_sequence_id};
}

}  // namespace kestrun::master::detail
