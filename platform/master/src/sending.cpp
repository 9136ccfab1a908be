// Judging, queueing and sending orders and instant actions. Everything that sends holds
// send_mutex, so header ids go out in order and one vehicle's queue is never flushed twice at
// once; the book's lock is released around every publish.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include "delivery.hpp"
#include "instant_action_judge.hpp"
#include "kestrun/types/constants.hpp"
#include "master_core.hpp"
#include "order_judge.hpp"
#include "vehicle_rules.hpp"

namespace kestrun::master::detail {

namespace {

// Overwrites whatever header the caller's message had. Callers hold the book's mutex, because the
// id passed in is read from the book's counter and counted up in the same step.
void stamp(types::Header& header, std::uint32_t header_id, const AGV& agv) {
  header.header_id = header_id;
  header.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  header.version = types::protocol_version;
  header.manufacturer = agv.get_manufacturer();
  header.serial_number = agv.get_serial_number();
}

// The senders call this after releasing the book's mutex, so a long message does not hold up those
// who only want to read the book.
template <class Message>
std::string encode(const Message& message) {
  nlohmann::json json;
  types::to_json(json, message);
  return json.dump();
}

References order_references(const types::Order& order) {
  return {{"orderId", order.order_id}, {"orderUpdateId", std::to_string(order.order_update_id)}};
}

// Builds the answer for an order that goes nowhere: the decision and one warning with its name,
// the reason and the order's id and update id.
OrderAssignmentResult refused(OrderAssignmentDecision decision, std::string reason,
                              const types::Order& order) {
  return {decision, {warning(to_string(decision), std::move(reason), order_references(order))}};
}

InstantActionAssignmentResult refused(InstantActionDecision decision, std::string reason,
                                      const std::string& action_id) {
  References references;
  // A refusal that is not about a particular action, such as a vehicle not onboarded, has no id to
  // refer to.
  if (!action_id.empty()) references.emplace_back("actionId", action_id);
  return {decision, {warning(to_string(decision), std::move(reason), references)}};
}

// An update whose base the vehicle has or was sent: it may go out while the vehicle is busy (once
// a State has shown the base, awaits_base).
bool continues_sent_order(const VehicleBook& book, const types::Order& order) {
  // When the order sent last has this id, it alone decides, even if the reported state is behind.
  // With update 3 sent and update 2 reported, update 4 continues it and update 3 does not.
  if (book.sent_order && book.sent_order->order_id == order.order_id) {
    return order.order_update_id > book.sent_order->order_update_id;
  }
  return book.state && book.state->order_id == order.order_id &&
         order.order_update_id > book.state->order_update_id;
}

// Sends the front of `queue` while the broker is up and `may_send` holds for it (judged under the
// book's mutex, which is not held while sending). A message the broker refused goes back to the
// front, and the flush ends there: false.
template <class Message, class MaySend, class Send>
bool send_front_while(VehicleBook& book, const std::atomic<bool>& broker_up, std::deque<Message>& queue,
                      MaySend may_send, Send send) {
  // Read anew for each message, so a connection lost during a flush stops it before the next one
  // is taken.
  while (broker_up) {
    std::optional<Message> next;
    {
      std::lock_guard lock(book.mutex);
      // Nothing more may go now, which is no failure: true lets flush_locked go on to its next
      // queue.
      if (!book.onboarded || queue.empty() || !may_send(queue.front())) return true;
      // Moved out before sending, since the mutex is free during the publish and another thread
      // may change the deque, which would leave a reference to its front dangling.
      next = std::move(queue.front());
      queue.pop_front();
    }
    if (!send(*next)) {
      std::lock_guard lock(book.mutex);
      // Back to the front, so that the sequence holds when the next flush tries again.
      queue.push_front(std::move(*next));
      return false;
    }
  }
  return true;
}

}  // namespace

// Stamps a copy of the order, notes it in the book as the order sent last, then publishes it with
// no book lock held. If the publish throws, the error is reported, the note is taken back and
// false returned; the caller decides whether to queue the order again. The caller holds
// send_mutex.
bool MasterCore::send_order_locked(const AGV& agv, const types::Order& order) {
  VehicleBook& book = book_of(agv);
  types::Order sent = order;
  std::optional<types::Order> previous;
  bool previous_seen;
  Delivery previous_delivery;
  {
    std::lock_guard lock(book.mutex);
    // The id is used up even when the publish fails, so a failed send leaves a gap in the header
    // ids rather than a repeated one.
    stamp(sent.header, book.order_header_id++, agv);
  }
  const std::string payload = encode(sent);
  // Taken before sent is moved into the book below; the failure path needs it too.
  const OrderKey key = key_of(sent);
  {
    // Noted as sent before it goes, so that a State showing it cannot come first.
    std::lock_guard lock(book.mutex);
    book.sent_keys.add(key, last_released_node(sent));
    // The replaced order, its seen flag and its delivery record are kept together, so that a
    // failed publish can restore all three.
    previous = std::exchange(book.sent_order, std::move(sent));
    previous_seen = std::exchange(book.sent_order_seen, false);
    previous_delivery = std::exchange(book.sent_order_delivery, Delivery{});
  }
  try {
    mqtt->publish(book.topic_base + "/" + types::topic_order, payload, 0, false);
    return true;
  } catch (const std::exception& e) {
    report("cannot send order '" + order.order_id + "' to " + agv.get_agv_id(), e.what());
  }
  std::lock_guard lock(book.mutex);
  // The mutex was free during the publish, so a State may have been handled meanwhile. The earlier
  // order comes back only if the book still names this one and no State has shown it.
  if (book.sent_order && key_of(*book.sent_order) == key && !book.sent_order_seen) {
    book.sent_order = std::move(previous);
    book.sent_order_seen = previous_seen;
    book.sent_order_delivery = previous_delivery;
  }
  book.sent_keys.remove(key);
  return false;
}

bool MasterCore::send_instant_actions_locked(const AGV& agv, const types::InstantActions& actions) {
  VehicleBook& book = book_of(agv);
  types::InstantActions sent = actions;
  {
    std::lock_guard lock(book.mutex);
    stamp(sent.header, book.instant_actions_header_id++, agv);
    // Noted before publishing, as with orders, so that a State reporting these actions finds them
    // in the book.
    note_instant_actions_sent(book, sent);
  }
  try {
    mqtt->publish(book.topic_base + "/" + types::topic_instant_actions, encode(sent), 0, false);
    return true;
  } catch (const std::exception& e) {
    report("cannot send instant actions to " + agv.get_agv_id(), e.what());
  }
  std::lock_guard lock(book.mutex);
  for (const auto& action : sent.actions) {
    book.open_instant_actions.erase(action.action_id);
    book.sent_instant_action_ids.remove(action.action_id);  // not sent: it goes back to the queue
  }
  return false;
}

bool MasterCore::send_state_request_locked(const AGV& agv, const std::string& action_id) {
  // The master's own request: not noted as an open instant action, so it is never sent again
  // and never keeps the vehicle busy; the State that answers it is all it asks for.
  VehicleBook& book = book_of(agv);
  types::InstantActions request;
  types::Action& action = request.actions.emplace_back();
  action.action_type = "stateRequest";
  action.action_id = action_id;
  action.blocking_type = types::BlockingType::NONE;
  {
    std::lock_guard lock(book.mutex);
    // Uses the same counter as the other instant actions, since both go out on one topic and their
    // header ids have to rise together.
    stamp(request.header, book.instant_actions_header_id++, agv);
  }
  try {
    mqtt->publish(book.topic_base + "/" + types::topic_instant_actions, encode(request), 0, false);
    return true;
  } catch (const std::exception& e) {
    report("cannot ask " + agv.get_agv_id() + " for its state", e.what());
  }
  return false;
}

// The entry for callers that do not hold send_mutex yet. std::mutex is not recursive, so code that
// holds it calls flush_locked instead.
void MasterCore::flush(const std::shared_ptr<AGV>& agv) {
  std::lock_guard send(send_mutex);
  flush_locked(agv);
}

// Sends again the instant actions and the order that are due. Both are taken and stamped under one
// hold of the mutex, then published without it. Each gets a fresh header id, so a repeat counts as
// a new message while its order and action ids stay the same.
void MasterCore::resend_due_locked(const AGV& agv) {
  VehicleBook& book = book_of(agv);
  std::optional<types::InstantActions> actions;
  std::optional<types::Order> order;
  {
    std::lock_guard lock(book.mutex);
    // An offboarded vehicle gets no repeats.
    if (!book.onboarded) return;
    actions = take_due_instant_actions(book);
    if (actions) stamp(actions->header, book.instant_actions_header_id++, agv);
    order = take_due_order(book);
    if (order) stamp(order->header, book.order_header_id++, agv);
  }
  const auto publish = [&](const std::string& topic, const std::string& payload, const std::string& what) {
    try {
      mqtt->publish(book.topic_base + "/" + topic, payload, 0, false);
      return true;
    } catch (const std::exception& e) {
      report("cannot send " + what + " again to " + agv.get_agv_id(), e.what());
      return false;
    }
  };
  // A repeat that could not be published is handed to keep_due. The two are handled apart, so a
  // failure of the instant actions does not keep the order from being tried.
  if (actions && !publish(types::topic_instant_actions, encode(*actions), "instant actions")) {
    std::lock_guard lock(book.mutex);
    keep_due(book, *actions);
  }
  if (order && !publish(types::topic_order, encode(*order), "order '" + order->order_id + "'")) {
    std::lock_guard lock(book.mutex);
    keep_due(book, *order);
  }
}

// Goes through what may be sent in a fixed sequence: repeats that are due, instant actions,
// updates awaiting their base, then queued orders. A failed publish ends the flush, so nothing
// later in this sequence overtakes the message that was put back. The caller holds send_mutex but
// not the book's mutex, which is taken here for each message.
void MasterCore::flush_locked(const std::shared_ptr<AGV>& agv) {
  VehicleBook& book = book_of(*agv);
  if (broker_up) resend_due_locked(*agv);
  const auto send_order = [&](const types::Order& order) { return send_order_locked(*agv, order); };
  // Instant actions have no condition of their own: they go out even while the vehicle is busy
  // with an order.
  if (!send_front_while(book, broker_up, book.instant_actions, [](const auto&) { return true; },
                        [&](const types::InstantActions& actions) { return send_instant_actions_locked(*agv, actions); }))
    return;
  // Updates of the running order first, once a State has shown their base.
  if (!send_front_while(book, broker_up, book.updates_awaiting_base,
                        [&](const types::Order& update) { return !awaits_base(book, update); }, send_order))
    return;
  send_front_while(
      book, broker_up, book.orders,
      [&](const types::Order& front) {
        // Judged again for each front, after the order before it was noted as sent. An update of
        // the sent order only needs its base shown; any other order needs a vehicle that is
        // available and not busy. A front that may not go holds back those behind it.
        return continues_sent_order(book, front) ? !awaits_base(book, front)
                                                 : operational_state(book) == AGVState::AVAILABLE && !is_busy(book);
      },
      send_order);
}

// Sends at once without judging or queueing. False means the vehicle is unknown, the broker is
// down or the publish failed, and nothing is kept for later.
bool MasterCore::publish_order(const std::string& manufacturer, const std::string& serial_number,
                               const types::Order& order) {
  const auto agv = find(manufacturer, serial_number);
  if (!agv || !broker_up) return false;
  std::lock_guard send(send_mutex);
  return send_order_locked(*agv, order);
}

// Like publish_order, this skips the judge and the queue, so after false the caller has to try
// again itself.
bool MasterCore::publish_instant_actions(const std::string& manufacturer, const std::string& serial_number,
                                         const types::InstantActions& actions) {
  const auto agv = find(manufacturer, serial_number);
  if (!agv || !broker_up) return false;
  std::lock_guard send(send_mutex);
  return send_instant_actions_locked(*agv, actions);
}

// Judges the order and changes the queue under one hold of the book's mutex, so that the plan
// still fits the book when it is carried out. Sending follows after that lock is released, with
// send_mutex held throughout so no other sender comes between the decision and the publish.
OrderAssignmentResult MasterCore::assign_order(const std::string& manufacturer,
                                               const std::string& serial_number, const types::Order& order) {
  using Step = OrderPlan::Step;
  const auto agv = find(manufacturer, serial_number);
  const auto not_onboarded = [&] {
    return refused(OrderAssignmentDecision::AGV_NOT_ONBOARDED,
                   "no vehicle '" + manufacturer + "/" + serial_number + "' is onboarded", order);
  };
  if (!agv) return not_onboarded();

  std::lock_guard send(send_mutex);
  VehicleBook& book = book_of(*agv);
  OrderPlan plan;
  std::vector<types::Error> warnings;
  {
    std::lock_guard lock(book.mutex);
    // Checked again because the vehicle may have been offboarded between find and this lock.
    if (!book.onboarded) return not_onboarded();
    plan = judge_order(book, order, broker_up);
    if (plan.step == Step::Append) {
      // Usually drops one: with a limit of 3 and 3 queued, 2 remain and the new order makes 3. It
      // is a loop because orders put back or resumed are added without regard to the limit; with 4
      // queued, two are dropped. Each dropped order gets its own warning.
      while (plan.drop_front && !book.orders.empty() && book.orders.size() >= book.max_queue_size) {
        const types::Order& dropped = book.orders.front();
        warnings.push_back(warning("orderDropped", "the queue was full: its oldest order was dropped",
                                   order_references(dropped)));
        book.orders.pop_front();
      }
      book.orders.push_back(order);
    } else if (plan.step == Step::AwaitBase) {
      book.updates_awaiting_base.push_back(order);
    } else if (plan.step == Step::InsertAt) {
      // The judge computed the position under this same lock; the bound keeps the iterator within
      // the queue in any case.
      book.orders.insert(
          book.orders.begin() + static_cast<std::ptrdiff_t>(std::min(plan.position, book.orders.size())),
          order);
    }
  }
  if (plan.step == Step::Refuse) return refused(plan.decision, std::move(plan.reason), order);

  if (plan.step == Step::SendNow) {
    // A failed publish does not change the answer: the order is kept at the front and the decision
    // stays as planned.
    if (!send_order_locked(*agv, order)) {
      std::lock_guard lock(book.mutex);
      book.orders.push_front(order);  // goes out on reconnect
    }
  } else {
    // The order now waits in a queue, and flush_locked sends whatever may go now, which can be
    // nothing.
    flush_locked(agv);
  }
  OrderAssignmentResult result{plan.decision, std::move(warnings)};
  // Reached by STITCH_QUEUED: the order was accepted, and the added warning tells the caller why
  // it is waiting.
  if (plan.decision != OrderAssignmentDecision::ASSIGNED) {
    result.errors.push_back(
        warning(to_string(plan.decision), std::move(plan.reason), order_references(order)));
  }
  return result;
}

// Follows the same path as assign_order with a plan that can only refuse, send or queue. Warnings
// come only from dropped messages or a refusal.
InstantActionAssignmentResult MasterCore::assign_instant_actions(const std::string& manufacturer,
                                                                 const std::string& serial_number,
                                                                 const types::InstantActions& actions) {
  using Step = InstantActionPlan::Step;
  const auto agv = find(manufacturer, serial_number);
  const auto not_onboarded = [&] {
    return refused(InstantActionDecision::AGV_NOT_ONBOARDED,
                   "no vehicle '" + manufacturer + "/" + serial_number + "' is onboarded", {});
  };
  if (!agv) return not_onboarded();

  std::lock_guard send(send_mutex);
  VehicleBook& book = book_of(*agv);
  InstantActionPlan plan;
  std::vector<types::Error> warnings;
  {
    std::lock_guard lock(book.mutex);
    if (!book.onboarded) return not_onboarded();
    plan = judge_instant_actions(book, actions, broker_up);
    if (plan.step == Step::Queue) {
      // The limit is the one set for orders, but it is counted against this queue alone.
      while (plan.drop_front && !book.instant_actions.empty() &&
             book.instant_actions.size() >= book.max_queue_size) {
        warnings.push_back(
            warning("instantActionsDropped", "the queue was full: its oldest message was dropped", {}));
        book.instant_actions.pop_front();
      }
      book.instant_actions.push_back(actions);
    }
  }
  if (plan.step == Step::Refuse) return refused(plan.decision, std::move(plan.reason), plan.action_id);
  if (plan.step == Step::SendNow) {
    // Put back at the front, ahead of messages queued earlier, because its turn to be sent had
    // already come.
    if (!send_instant_actions_locked(*agv, actions)) {
      std::lock_guard lock(book.mutex);
      book.instant_actions.push_front(actions);
    }
  } else {
    flush_locked(agv);
  }
  return {plan.decision, std::move(warnings)};
}

// Empties the queue of orders not yet sent; the order sent last and the updates awaiting a base
// are left alone. It does not take send_mutex, so it need not wait for a publish under way.
void MasterCore::cancel_pending_orders(const std::string& manufacturer, const std::string& serial_number) {
  const auto agv = find(manufacturer, serial_number);
  if (!agv) return;
  // Declared before the lock, so the orders are destroyed after the mutex is released.
  std::deque<types::Order> dropped;
  VehicleBook& book = book_of(*agv);
  std::lock_guard lock(book.mutex);
  dropped.swap(book.orders);
}

// Puts the orders and instant actions set aside back into their queues and tries to send them.
// Returns how many of each were put back, not how many went out; an unknown vehicle gives 0 and 0.
std::pair<std::size_t, std::size_t> MasterCore::resume_set_aside(const std::string& manufacturer,
                                                                 const std::string& serial_number) {
  const auto agv = find(manufacturer, serial_number);
  if (!agv) return {0, 0};
  std::lock_guard send(send_mutex);
  VehicleBook& book = book_of(*agv);
  std::pair<std::size_t, std::size_t> resumed;
  {
    std::lock_guard lock(book.mutex);
    // Counted before the moves, as the lists are cleared below.
    resumed = {book.set_aside_orders.size(), book.set_aside_instant_actions.size()};
    // Goes in front, since these were waiting first: A and B set aside with C queued gives A, B,
    // C.
    book.orders.insert(book.orders.begin(), std::make_move_iterator(book.set_aside_orders.begin()),
                       std::make_move_iterator(book.set_aside_orders.end()));
    book.instant_actions.insert(book.instant_actions.begin(),
                                std::make_move_iterator(book.set_aside_instant_actions.begin()),
                                std::make_move_iterator(book.set_aside_instant_actions.end()));
    // Moving the elements leaves empty shells in the lists; without clearing, a second resume
    // would queue those.
    book.set_aside_orders.clear();
    book.set_aside_instant_actions.clear();
  }
  flush_locked(agv);
  return resumed;
}

// Drops what was set aside and returns the counts of orders and instant actions. As in
// cancel_pending_orders, the contents are swapped into locals declared before the lock, so they
// are destroyed once it is released.
std::pair<std::size_t, std::size_t> MasterCore::discard_set_aside(const std::string& manufacturer,
                                                                  const std::string& serial_number) {
  const auto agv = find(manufacturer, serial_number);
  if (!agv) return {0, 0};
  std::deque<types::Order> orders;
  std::deque<types::InstantActions> instant_actions;
  VehicleBook& book = book_of(*agv);
  std::lock_guard lock(book.mutex);
  orders.swap(book.set_aside_orders);
  instant_actions.swap(book.set_aside_instant_actions);
  return {orders.size(), instant_actions.size()};
}

}  // namespace kestrun::master::detail
