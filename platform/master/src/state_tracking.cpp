#include "state_tracking.hpp"

#include <algorithm>

#include "vehicle_rules.hpp"

namespace kestrun::master::detail {

namespace {

using types::ActionStatus;
using types::Error;

// Errors of `from` that `other` does not hold, counting repeats.
std::vector<Error> missing_from(const std::vector<Error>& from, const std::vector<Error>& other) {
  std::vector<Error> missing;
  std::vector<bool> used(other.size(), false);
  for (const Error& error : from) {
    bool matched = false;
    for (std::size_t i = 0; i < other.size(); ++i) {
      if (!used[i] && other[i] == error) {
        used[i] = matched = true;
        break;
      }
    }
    if (!matched) missing.push_back(error);
  }
  return missing;
}

bool names_order(const Error& error, const std::string& order_id) {
  if (!error.error_references) return false;
  return std::any_of(error.error_references->begin(), error.error_references->end(),
                     [&](const types::ErrorReference& r) {
                       return r.reference_key == "orderId" && r.reference_value == order_id;
                     });
}

// Instant actions leave the open list once they end, once a State no longer reports them after
// having done so, or when several States never reported them at all.
void follow_instant_actions(VehicleBook& book, const types::State& state) {
  constexpr std::uint32_t unseen_limit = 10;
  for (auto it = book.open_instant_actions.begin(); it != book.open_instant_actions.end();) {
    const auto reported = std::find_if(state.action_states.begin(), state.action_states.end(),
                                       [&](const types::ActionState& a) { return a.action_id == it->first; });
    bool done;
    if (reported != state.action_states.end()) {
      it->second.seen = true;
      done = reported->action_status == ActionStatus::FINISHED ||
             reported->action_status == ActionStatus::FAILED;
    } else {
      done = it->second.seen || ++it->second.states_unseen >= unseen_limit;
    }
    it = done ? book.open_instant_actions.erase(it) : std::next(it);
  }
}

template <class T>
void append(std::deque<T>& to, std::deque<T>& from) {
  for (auto& item : from) to.push_back(std::move(item));
  from.clear();
}

}  // namespace

StateEvents track_state(VehicleBook& book, std::shared_ptr<const types::State> incoming,
                        Clock::time_point now) {
  StateEvents events;
  const std::shared_ptr<const types::State> previous = std::move(book.state);
  book.state = std::move(incoming);
  book.state_at = now;
  const types::State& state = *book.state;

  follow_instant_actions(book, state);

  if (book.sent_order && !book.sent_order_seen && state.order_id == book.sent_order->order_id &&
      state.order_update_id >= book.sent_order->order_update_id) {
    book.sent_order_seen = true;
  }

  const std::vector<Error> no_errors;
  events.appeared = missing_from(state.errors, previous ? previous->errors : no_errors);

  // Orders the vehicle refused: new errors naming the order it has not shown yet.
  if (book.sent_order && !book.sent_order_seen) {
    std::vector<Error> refusal;
    for (const Error& error : events.appeared) {
      if (names_order(error, book.sent_order->order_id)) refusal.push_back(error);
    }
    if (!refusal.empty()) {
      book.sent_order_seen = true;  // it will never be shown: the vehicle is not busy with it
      events.rejected.emplace_back(book.sent_order->order_id, std::move(refusal));
    }
  }

  bool complete_now = false;
  if (!state.order_id.empty() && order_done(book, state)) {
    const OrderKey key{state.order_id, state.order_update_id};
    if (book.completed != key) {
      book.completed = key;
      complete_now = true;
    }
  }

  if (!previous) {
    events.rejected.clear();
    return events;  // the first State: nothing to compare with
  }

  events.resumed = book.timed_out;
  book.timed_out = false;
  if (previous->operating_mode != state.operating_mode) {
    events.mode.emplace(previous->operating_mode, state.operating_mode);
    if (is_automatic(previous->operating_mode) && !is_automatic(state.operating_mode)) {
      append(book.set_aside_orders, book.orders);
      append(book.set_aside_instant_actions, book.instant_actions);
    }
  }
  if (previous->driving != state.driving) events.driving = state.driving;
  if (previous->paused.value_or(false) != state.paused.value_or(false))
    events.paused = state.paused.value_or(false);
  static const std::vector<types::Load> no_loads;
  const auto& loads = state.loads ? *state.loads : no_loads;
  if ((previous->loads ? *previous->loads : no_loads) != loads) events.loads = loads;
  events.resolved = missing_from(previous->errors, state.errors);
  events.new_base_requested =
      state.new_base_request.value_or(false) && !previous->new_base_request.value_or(false);
  if (previous->last_node_id != state.last_node_id ||
      previous->last_node_sequence_id != state.last_node_sequence_id) {
    events.node_reached = state.last_node_id;
  }
  if (complete_now) events.order_complete = state.order_id;
  return events;
}

}  // namespace kestrun::master::detail
