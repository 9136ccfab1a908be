#pragma once
// Judgements about one vehicle from its book. Every function expects the book's lock held.

#include <chrono>
#include <optional>
#include <string>

#include "kestrun/master/decisions.hpp"
#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"
#include "vehicle_book.hpp"

namespace kestrun::master::detail {

bool is_automatic(types::OperatingMode mode);
bool has_fatal_error(const types::State& state);
bool is_e_stopped(const types::State& state);
bool is_online(const VehicleBook& book);

AGVState operational_state(const VehicleBook& book);

// True when the State shows no order, or one with no node or edge left whose actions ended.
// Instant actions the master sent are not the order's and are left out.
bool order_done(const VehicleBook& book, const types::State& state);

// True when the State stands on the last node of its order: the order's last released node as
// sent, or, for an order this master did not send, the furthest released node that its States
// showed ahead. False when neither is known.
bool reached_order_end(const VehicleBook& book, const types::State& state);

// The order sent last is not yet seen, or the vehicle's order is unfinished.
bool is_busy(const VehicleBook& book);

// The longest state interval taken from a factsheet: a day. A longer one (up to infinity, which a
// float allows) would overflow the clock's arithmetic.
inline constexpr double longest_state_interval_seconds = 24.0 * 60.0 * 60.0;

// How long the vehicle may stay silent: 3 x the factsheet's default state interval (at most
// longest_state_interval_seconds), 30 s without one.
Clock::duration state_timeout(const VehicleBook& book);
// When the vehicle times out unless a State comes first; none while it cannot time out.
std::optional<Clock::time_point> state_deadline(const VehicleBook& book);

// The node an update must start with.
std::optional<NodeRef> last_released_node(const types::Order& order);
std::optional<NodeRef> last_released_node(const types::State& state);

}  // namespace kestrun::master::detail
