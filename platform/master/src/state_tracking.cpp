#include "state_tracking.hpp"

#include <algorithm>

#include "delivery.hpp"
#include "vehicle_rules.hpp"
#include "warnings.hpp"

namespace kestrun::master::detail {

namespace {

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

// Notes how far ahead the States of their order reach: where an order that this master did not
// send ends.
void note_shown_order(VehicleBook& book, const types::State& state) {
  if (book.shown_order_id != state.order_id) {
    book.shown_order_id = state.order_id;
    book.shown_from_update = state.order_update_id;
    book.furthest_shown_node.reset();
  }
  for (const auto& node : state.node_states) {
    if (node.released &&
        (!book.furthest_shown_node || node.sequence_id > book.furthest_shown_node->sequence_id)) {
      book.furthest_shown_node = NodeRef{node.node_id, node.sequence_id};
    }
  }
}

// An order that the vehicle took up at an update of it, without the earlier version this master
// sent (lost, or forgotten by a vehicle that restarted): its nodes before were never driven, so
// ending at its last node does not complete it.
std::optional<Error> skipped_base(const VehicleBook& book, const types::State& state) {
  const auto first_sent = book.sent_keys.first_update_of(state.order_id);
  if (!first_sent || *first_sent >= book.shown_from_update) return std::nullopt;
  return warning("orderNotSeen",
                 "the vehicle drove the order from update " + std::to_string(book.shown_from_update) +
                     " on: no State showed update " + std::to_string(*first_sent) + " before",
                 {{"orderId", state.order_id}, {"orderUpdateId", std::to_string(*first_sent)}});
}

std::vector<Error> naming_order(const std::vector<Error>& errors, const std::string& order_id) {
  std::vector<Error> named;
  for (const Error& error : errors) {
    if (names_order(error, order_id)) named.push_back(error);
  }
  return named;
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

  note_shown_order(book, state);
  if (book.sent_order && !book.sent_order_seen && state.order_id == book.sent_order->order_id &&
      state.order_update_id >= book.sent_order->order_update_id) {
    book.sent_order_seen = true;
  }

  const std::vector<Error> no_errors;
  events.appeared = missing_from(state.errors, previous ? previous->errors : no_errors);

  // Orders the vehicle refused: new errors naming the order it has not shown yet.
  if (book.sent_order && !book.sent_order_seen) {
    std::vector<Error> refusal = naming_order(events.appeared, book.sent_order->order_id);
    if (!refusal.empty()) {
      book.sent_order_seen = true;  // it will never be shown: the vehicle is not busy with it
      for (auto& dropped : drop_updates_of_sent_order(book)) refusal.push_back(std::move(dropped));
      events.rejected.emplace_back(book.sent_order->order_id, std::move(refusal));
    }
  }
  for (auto& given_up : follow_deliveries(book, state, now)) events.rejected.push_back(std::move(given_up));

  // An order ends once; driven to its last node it is complete (unless the vehicle never had its
  // earlier version), else it failed or was cancelled, and the errors naming it (such as the
  // navigationError that ended it) reject it.
  bool complete_now = false;
  if (!state.order_id.empty() && order_done(book, state)) {
    const OrderKey key{state.order_id, state.order_update_id};
    if (book.ended != key) {
      book.ended = key;
      if (reached_order_end(book, state)) {
        if (auto skipped = skipped_base(book, state)) {
          events.rejected.emplace_back(state.order_id, std::vector<Error>{std::move(*skipped)});
        } else {
          book.completed = key;
          complete_now = true;
        }
      } else if (auto failure = naming_order(state.errors, state.order_id); !failure.empty()) {
        events.rejected.emplace_back(state.order_id, std::move(failure));
      }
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
