#pragma once
// Orders and instant actions sent but not yet shown by any State. The master sends at QoS 0, so
// a message is lost without a word when the broker goes down with it, or when it goes out after
// a broker restart before the vehicle has subscribed again; the vehicle would then stay busy with
// an order it never got. So a message no State shows goes out again when States keep lacking it
// (and an order also when the vehicle comes back: an ONLINE other than the last one it sent), a
// bounded number of times; after that it is given up: an order with an "orderNotSeen" rejection
// (and the queue moves on), an instant action with a report. A vehicle ignores an order whose id
// and update id it has already, so a copy that crossed a State does no harm; it would run an
// instant action twice, so those go out again only once States show that it did not get them.
//
// Every function expects the book's lock held.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/types/action.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"
#include "vehicle_book.hpp"

namespace kestrun::master::detail {

// Sent again at most this often; given up at the next chance after that.
inline constexpr std::uint32_t max_resends = 3;
// What must come, since a message last went out, before it counts as lost: this many States that
// lack it (one may have crossed it on the way), the last this long after the first.
inline constexpr std::uint32_t states_lacking_before_resend = 2;
inline constexpr Clock::duration resend_after = std::chrono::seconds(1);

using Rejections = std::vector<std::pair<std::string, std::vector<types::Error>>>;  // (order id, errors)

// Notes `actions` as sent: each becomes an open instant action.
void note_instant_actions_sent(VehicleBook& book, const types::InstantActions& actions);

// Follows the deliveries through one State (after it was noted whether the State shows the order
// sent last): instant actions the State reports are seen, ended ones close; what the State
// lacks is counted, made due to go out again, or given up. Returns the orders given up.
Rejections follow_deliveries(VehicleBook& book, const types::State& state, Clock::time_point now);

// A vehicle may fall quiet after the States that lacked a message (an order driven to its end
// publishes nothing more for a while), so time counts too: a message that a State lacked and that
// no State has shown `resend_after` later is due to go out again (giving up still waits for a
// State). Returns whether something became due.
bool follow_deliveries_in_time(VehicleBook& book, Clock::time_point now);
// When follow_deliveries_in_time may next make something due.
std::optional<Clock::time_point> next_delivery_check(const VehicleBook& book);

// True when `connection` says the vehicle is (back) ONLINE and is not the Connection it sent
// last: it reconnected, perhaps restarted, and is subscribed again.
bool is_return(const VehicleBook& book, const types::Connection& connection);
// The vehicle is back: the order it was sent and has not shown is due to go out again, instant
// actions it has not shown count lacking States afresh, and its State header ids may start anew.
void note_return(VehicleBook& book);

// An update of the order sent last, which no State has shown yet: it waits (in the queue, or
// among the updates awaiting their base) until one does. The base may have been lost; the update, sent alone (or sent again alone), would
// reach the vehicle as a new order, and the vehicle would drive only its nodes.
bool awaits_base(const VehicleBook& book, const types::Order& update);

// The order sent last was given up or refused: its updates waiting in the queues go too, since
// they cannot go out without it. Returns an "orderDropped" warning for each.
std::vector<types::Error> drop_updates_of_sent_order(VehicleBook& book);

// Something is queued or due to go out again.
bool has_outgoing(const VehicleBook& book);

// What is due to go out again, marked as sent (headers still to be stamped); nothing when nothing
// is due.
std::optional<types::InstantActions> take_due_instant_actions(VehicleBook& book);
std::optional<types::Order> take_due_order(VehicleBook& book);
// A copy taken above could not be published: it is due again.
void keep_due(VehicleBook& book, const types::InstantActions& actions);
void keep_due(VehicleBook& book, const types::Order& order);

}  // namespace kestrun::master::detail
