/*
 * Turns the master's state and decision enums into text by using the enumerator's value as an
 * index into a table of names. Each to_string overload picks its table and leaves the lookup to
 * name_of. The returned views point at string literals, so they stay valid for the whole run.
 */
#include "kestrun/master/decisions.hpp"

#include <array>
#include <cstddef>

namespace kestrun::master {

namespace {

// The bounds check covers values outside the table: with the four state names, 1 gives "AVAILABLE"
// and 4 gives "UNKNOWN". A negative value becomes a huge index in the cast and also ends as
// "UNKNOWN".
template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view("UNKNOWN");
}

constexpr std::array<std::string_view, 4> agv_state_names{"STATE_UNKNOWN", "AVAILABLE", "UNAVAILABLE",
                                                          "ERROR"};

// Position is the only link to the enum, so a reordered or inserted enumerator needs the same
// change here. A name left out without lowering the size still compiles and leaves an empty view
// at the end.
constexpr std::array<std::string_view, 11> order_decision_names{
    "ASSIGNED",         "AGV_NOT_ONBOARDED", "AGV_OFFLINE",
    "AGV_NOT_READY",    "AGV_MODE_NOT_AUTO", "AGV_POSITION_NOT_INITIALIZED",
    "AGV_NO_STATE_YET", "AGV_QUEUE_FULL",    "STITCH_REJECTED",
    "STITCH_QUEUED",    "DUPLICATE_IGNORED"};

constexpr std::array<std::string_view, 11> instant_action_decision_names{"ASSIGNED",
                                                                         "AGV_NOT_ONBOARDED",
                                                                         "AGV_OFFLINE",
                                                                         "DUPLICATE_ACTION_ID",
                                                                         "AGV_QUEUE_FULL",
                                                                         "HARD_ACTION_BLOCKED",
                                                                         "ACTION_BLOCKED_BY_DRIVING",
                                                                         "AGV_MODE_NOT_AUTO_FOR_ACTION",
                                                                         "INVALID_CONTENT",
                                                                         "AGV_CANNOT_PERFORM_ACTION",
                                                                         "EXCEEDS_PROTOCOL_LIMITS"};

}  // namespace

std::string_view to_string(AGVState state) { return name_of(agv_state_names, state); }
std::string_view to_string(OrderAssignmentDecision decision) {
  return name_of(order_decision_names, decision);
}
std::string_view to_string(InstantActionDecision decision) {
  return name_of(instant_action_decision_names, decision);
}

}  // namespace kestrun::master
