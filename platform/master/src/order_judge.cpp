/*
 * Decides what becomes of one order for one vehicle, as a plan that assign_order carries out under
 * the same hold of the book's mutex. judge_order first checks that the vehicle can take orders at
 * all, then turns away duplicates. find_base then tells an update from a new order: an update must
 * continue its base at the base's last released node, while a new order is sent, queued or refused
 * by how busy the vehicle is and how full its queue is.
 */
#include "order_judge.hpp"

#include <algorithm>
#include <optional>

#include "delivery.hpp"
#include "vehicle_rules.hpp"

namespace kestrun::master::detail {

namespace {

using Decision = OrderAssignmentDecision;
using Step = OrderPlan::Step;

OrderPlan refuse(Decision decision, std::string reason) {
  return OrderPlan{decision, Step::Refuse, std::move(reason), 0, false};
}

bool is_queued(const std::deque<types::Order>& queue, const OrderKey& key) {
  return std::any_of(queue.begin(), queue.end(), [&](const types::Order& o) { return key_of(o) == key; });
}

// The newest version of an order id that the vehicle has or will get: the last queued one,
// else the one sent last, else the one the vehicle reports.
struct Base {
  std::uint32_t update_id = 0;
  // The node an update has to begin with. Without one, every update of this base is rejected.
  std::optional<NodeRef> stitch_node;
  bool queued = false;
  std::size_t after = 0;  // queue position right behind the queued base
  bool held = false;      // an update awaiting its base
};

// Searches from the newest place to the oldest, and each queue from its back, so the first match
// is the version to continue. With orders A/0, A/1, B/0 queued, an update A/2 skips B/0, finds A/1
// at index 1 and gets after = 2, which puts it between A/1 and B/0.
std::optional<Base> find_base(const VehicleBook& book, const types::Order& order) {
  for (auto it = book.updates_awaiting_base.rbegin(); it != book.updates_awaiting_base.rend(); ++it) {
    if (it->order_id == order.order_id) return Base{it->order_update_id, last_released_node(*it), false, 0, true};
  }
  for (std::size_t i = book.orders.size(); i-- > 0;) {
    const types::Order& queued = book.orders[i];
    if (queued.order_id == order.order_id)
      return Base{queued.order_update_id, last_released_node(queued), true, i + 1};
  }
  if (book.sent_order && book.sent_order->order_id == order.order_id) {
    return Base{book.sent_order->order_update_id, last_released_node(*book.sent_order), false, 0};
  }
  if (book.state && book.state->order_id == order.order_id) {
    return Base{book.state->order_update_id, last_released_node(*book.state), false, 0};
  }
  return std::nullopt;
}

std::string describe(const NodeRef& node) {
  return "'" + node.node_id + "' (sequence " + std::to_string(node.sequence_id) + ")";
}

}  // namespace

OrderPlan judge_order(const VehicleBook& book, const types::Order& order, bool broker_up) {
  if (!is_online(book)) return refuse(Decision::AGV_OFFLINE, "the vehicle is not online");
  // The checks below read the state, so a missing one has to be refused first.
  if (!book.state) return refuse(Decision::AGV_NO_STATE_YET, "the vehicle has not reported a state yet");
  const types::State& state = *book.state;
  if (has_fatal_error(state)) return refuse(Decision::AGV_NOT_READY, "the vehicle reports a FATAL error");
  if (is_e_stopped(state)) return refuse(Decision::AGV_NOT_READY, "the vehicle reports an emergency stop");
  if (book.timed_out) return refuse(Decision::AGV_NOT_READY, "the vehicle's states stopped coming");
  if (!is_automatic(state.operating_mode)) {
    return refuse(Decision::AGV_MODE_NOT_AUTO,
                  "the vehicle is neither in AUTOMATIC nor in SEMIAUTOMATIC mode");
  }
  if (!state.agv_position || !state.agv_position->position_initialized) {
    return refuse(Decision::AGV_POSITION_NOT_INITIALIZED, "the vehicle's position is not initialized");
  }

  const OrderKey key = key_of(order);
  // A state with an empty order id names no order, so it must not match an order by its update id
  // alone.
  const bool vehicle_has_it =
      !state.order_id.empty() && OrderKey{state.order_id, state.order_update_id} == key;
  // Covers what was sent, what the vehicle reports and all three places an order can wait, so
  // sending the same order twice by mistake does not queue it twice.
  if (book.sent_keys.contains(key) || vehicle_has_it || is_queued(book.orders, key) ||
      is_queued(book.set_aside_orders, key) || is_queued(book.updates_awaiting_base, key)) {
    return refuse(Decision::DUPLICATE_IGNORED, "this order id and update id were sent or queued already");
  }

  if (const auto base = find_base(book, order)) {
    // Gaps are allowed: with a base at update 3, update 2 is rejected here and update 5 goes on to
    // the node check.
    if (order.order_update_id < base->update_id) {
      return refuse(Decision::STITCH_REJECTED,
                    "the update id is lower than " + std::to_string(base->update_id));
    }
    if (order.nodes.empty()) return refuse(Decision::STITCH_REJECTED, "the update has no nodes");
    const types::Node& first = order.nodes.front();
    // Both id and sequence must match, since a route may visit the same node twice under different
    // sequence numbers.
    if (!base->stitch_node || base->stitch_node->node_id != first.node_id ||
        base->stitch_node->sequence_id != first.sequence_id) {
      return refuse(Decision::STITCH_REJECTED,
                    "the update's first node " + describe({first.node_id, first.sequence_id}) +
                        " is not the last released node " +
                        (base->stitch_node ? describe(*base->stitch_node) : std::string("(none)")));
    }
    // Must follow its base in the queue, or the vehicle would get the update first. The queue
    // limit is not applied to updates.
    if (base->queued) {
      return OrderPlan{Decision::STITCH_QUEUED, Step::InsertAt, "its base order is still queued", base->after,
                       false};
    }
    // The base has left the queue, so the update goes to the very front, ahead of the unrelated
    // orders.
    if (!broker_up) {
      return OrderPlan{Decision::STITCH_QUEUED, Step::InsertAt, "the broker connection is down", 0, false};
    }
    // A held base means earlier updates are still waiting, and this one must not overtake them.
    if (base->held || awaits_base(book, order)) return OrderPlan{Decision::ASSIGNED, Step::AwaitBase, {}, 0, false};
    return OrderPlan{Decision::ASSIGNED, Step::SendNow, {}, 0, false};
  }

  // An order already queued makes a new one wait even when the vehicle is free, which keeps new
  // orders in the sequence they came.
  const bool must_wait = !broker_up || is_busy(book) || !book.orders.empty();
  if (!must_wait) return OrderPlan{Decision::ASSIGNED, Step::SendNow, {}, 0, false};
  // A limit of 0 refuses even with drop_oldest, as there is nothing to drop that would make room.
  // With a limit of 2 and 2 orders queued, the third is refused, or with drop_oldest appended with
  // drop_front set.
  if (book.max_queue_size == 0 || (book.orders.size() >= book.max_queue_size && !book.drop_oldest)) {
    return refuse(Decision::AGV_QUEUE_FULL, "the queue holds " + std::to_string(book.orders.size()) + " of " +
                                                std::to_string(book.max_queue_size) + " orders");
  }
  return OrderPlan{Decision::ASSIGNED, Step::Append, {}, 0, book.orders.size() >= book.max_queue_size};
}

}  // namespace kestrun::master::detail
