#include "delivery.hpp"

#include <algorithm>

#include "warnings.hpp"

namespace kestrun::master::detail {

namespace {

using types::ActionStatus;

bool has_ended(ActionStatus status) {
  return status == ActionStatus::FINISHED || status == ActionStatus::FAILED;
}

// The message went out (again): States count from here.
void restart(Delivery& delivery) {
  delivery.states_lacking = 0;
  delivery.due = false;
}

enum class Verdict { Wait, SendAgain, GiveUp };

// One more State, come `now`, lacks a message that went out. The span is taken between States as
// they come, not from the sending: a vehicle's client may hold the States it made while the
// broker was away and deliver them in one burst on its return, all lacking what it could not get.
Verdict lacking(Delivery& delivery, Clock::time_point now) {
  if (delivery.due) return Verdict::Wait;  // waits to go out again already
  if (delivery.states_lacking++ == 0) delivery.first_lacking_at = now;
  if (delivery.states_lacking < states_lacking_before_resend ||
      now - delivery.first_lacking_at < resend_after) {
    return Verdict::Wait;
  }
  if (delivery.resends < max_resends) {
    delivery.due = true;
    return Verdict::SendAgain;
  }
  return Verdict::GiveUp;
}

std::string times_sent(const Delivery& delivery) {
  const std::uint32_t sends = delivery.resends + 1;
  return std::to_string(sends) + (sends == 1 ? " time" : " times");
}

bool order_unseen(const VehicleBook& book) { return book.sent_order && !book.sent_order_seen; }

}  // namespace

void note_instant_actions_sent(VehicleBook& book, const types::InstantActions& actions) {
  for (const auto& action : actions.actions) {
    book.open_instant_actions[action.action_id] =
        OpenInstantAction{action, book.instant_actions_sent++, false, Delivery{}};
    book.sent_instant_action_ids.add(action.action_id);
  }
}

Rejections follow_deliveries(VehicleBook& book, const types::State& state, Clock::time_point now) {
  // Instant actions leave the open list once they end, once a State no longer reports them after
  // having done so (the vehicle pruned them), or when given up.
  for (auto it = book.open_instant_actions.begin(); it != book.open_instant_actions.end();) {
    OpenInstantAction& open = it->second;
    const auto reported = std::find_if(state.action_states.begin(), state.action_states.end(),
                                       [&](const types::ActionState& a) { return a.action_id == it->first; });
    bool done = false;
    if (reported != state.action_states.end()) {
      open.seen = true;
      done = has_ended(reported->action_status);
    } else if (open.seen) {
      done = true;
    } else if (lacking(open.delivery, now) == Verdict::GiveUp) {
      report("gave up instant action '" + it->first + "' for " + book.topic_base,
             "no State showed it after it was sent " + times_sent(open.delivery));
      done = true;
    }
    it = done ? book.open_instant_actions.erase(it) : std::next(it);
  }

  Rejections given_up;
  if (order_unseen(book) && lacking(book.sent_order_delivery, now) == Verdict::GiveUp) {
    const types::Order& order = *book.sent_order;
    book.sent_order_seen = true;           // it no longer keeps the vehicle busy: the queue moves on
    book.sent_keys.remove(key_of(order));  // and it may be assigned again
    std::vector<types::Error> errors{warning(
        "orderNotSeen",
        "no State of the vehicle showed the order after it was sent " + times_sent(book.sent_order_delivery),
        {{"orderId", order.order_id}, {"orderUpdateId", std::to_string(order.order_update_id)}})};
    for (auto& dropped : drop_updates_of_sent_order(book)) errors.push_back(std::move(dropped));
    given_up.emplace_back(order.order_id, std::move(errors));
  }
  return given_up;
}

namespace {

// Lacked by a State, not yet due, with resends left: when it falls due by time alone.
std::optional<Clock::time_point> falls_due_at(const Delivery& delivery) {
  if (delivery.due || delivery.states_lacking == 0 || delivery.resends >= max_resends) return std::nullopt;
  return delivery.first_lacking_at + resend_after;
}

// Visits the deliveries of the order and the instant actions that no State has shown yet.
template <class Book, class Visit>
void each_open_delivery(Book& book, Visit visit) {
  if (order_unseen(book)) visit(book.sent_order_delivery);
  for (auto& [id, open] : book.open_instant_actions) {
    if (!open.seen) visit(open.delivery);
  }
}

}  // namespace

bool follow_deliveries_in_time(VehicleBook& book, Clock::time_point now) {
  bool became_due = false;
  each_open_delivery(book, [&](Delivery& delivery) {
    const auto at = falls_due_at(delivery);
    if (at && *at <= now) {
      delivery.due = true;
      became_due = true;
    }
  });
  return became_due;
}

std::optional<Clock::time_point> next_delivery_check(const VehicleBook& book) {
  std::optional<Clock::time_point> next;
  each_open_delivery(book, [&](const Delivery& delivery) {
    const auto at = falls_due_at(delivery);
    if (at && (!next || *at < *next)) next = at;
  });
  return next;
}

bool is_return(const VehicleBook& book, const types::Connection& connection) {
  return connection.connection_state == types::ConnectionState::ONLINE &&
         (!book.connection || !(book.connection->header == connection.header));
}

void note_return(VehicleBook& book) {
  book.state_header_ids.forget();
  if (order_unseen(book) && book.sent_order_delivery.resends < max_resends)
    book.sent_order_delivery.due = true;
  // An instant action may have reached the vehicle just before it came back, and it would run a
  // copy again: only States from now on tell whether it is lost.
  for (auto& [id, open] : book.open_instant_actions) {
    if (!open.seen && !open.delivery.due) open.delivery.states_lacking = 0;
  }
}

bool awaits_base(const VehicleBook& book, const types::Order& update) {
  return order_unseen(book) && book.sent_order->order_id == update.order_id;
}

std::vector<types::Error> drop_updates_of_sent_order(VehicleBook& book) {
  std::vector<types::Error> dropped;
  if (!book.sent_order) return dropped;
  const std::string& order_id = book.sent_order->order_id;
  const auto drop_from = [&](std::deque<types::Order>& queue) {
    std::erase_if(queue, [&](const types::Order& update) {
      if (update.order_id != order_id) return false;
      dropped.push_back(warning(
          "orderDropped", "the order it updates did not reach the vehicle: it was dropped from the queue",
          {{"orderId", update.order_id}, {"orderUpdateId", std::to_string(update.order_update_id)}}));
      return true;
    });
  };
  drop_from(book.updates_awaiting_base);
  drop_from(book.orders);
  drop_from(book.set_aside_orders);
  return dropped;
}

bool has_outgoing(const VehicleBook& book) {
  if (!book.orders.empty() || !book.instant_actions.empty() || !book.updates_awaiting_base.empty()) return true;
  if (order_unseen(book) && book.sent_order_delivery.due) return true;
  return std::any_of(book.open_instant_actions.begin(), book.open_instant_actions.end(),
                     [](const auto& open) { return open.second.delivery.due; });
}

std::optional<types::InstantActions> take_due_instant_actions(VehicleBook& book) {
  std::vector<OpenInstantAction*> due;
  for (auto& [id, open] : book.open_instant_actions) {
    if (open.delivery.due) due.push_back(&open);
  }
  if (due.empty()) return std::nullopt;
  std::sort(due.begin(), due.end(), [](const auto* a, const auto* b) { return a->sent_as < b->sent_as; });
  types::InstantActions message;
  for (OpenInstantAction* open : due) {
    message.actions.push_back(open->action);
    ++open->delivery.resends;
    restart(open->delivery);
  }
  return message;
}

std::optional<types::Order> take_due_order(VehicleBook& book) {
  if (!order_unseen(book) || !book.sent_order_delivery.due) return std::nullopt;
  ++book.sent_order_delivery.resends;
  restart(book.sent_order_delivery);
  return *book.sent_order;
}

void keep_due(VehicleBook& book, const types::InstantActions& actions) {
  for (const auto& action : actions.actions) {
    const auto it = book.open_instant_actions.find(action.action_id);
    if (it != book.open_instant_actions.end() && !it->second.seen) it->second.delivery.due = true;
  }
}

void keep_due(VehicleBook& book, const types::Order& order) {
  if (order_unseen(book) && key_of(*book.sent_order) == key_of(order)) book.sent_order_delivery.due = true;
}

}  // namespace kestrun::master::detail
