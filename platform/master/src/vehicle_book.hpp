#pragma once
// What the master knows about one vehicle: its last messages, its queues and the orders and
// instant actions it was sent. Guarded by `mutex`, which is held only for moments: never while
// the transport or a handler runs.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kestrun/types/action.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"
#include "../../shared/remembered_digests.hpp"
#include "state_header_ids.hpp"

namespace kestrun::master::detail {

using kestrun::detail::digest_of;
using kestrun::detail::RememberedDigests;

using Clock = std::chrono::steady_clock;

// An order version: (order id, order update id).
using OrderKey = std::pair<std::string, std::uint32_t>;

inline OrderKey key_of(const types::Order& order) { return {order.order_id, order.order_update_id}; }

// A node of an order: (node id, sequence id).
struct NodeRef {
  std::string node_id;
  std::uint32_t sequence_id = 0;

  bool operator==(const NodeRef&) const = default;
};

// The order versions sent, for duplicate checks: the last `capacity` of them by digest, and the
// last `exact_capacity` exactly, each with the node it ends on (its last released node, if any),
// which only the orders a vehicle may still report need. The oldest are forgotten first. About
// 10 KiB however many orders a vehicle was sent.
class SentOrderKeys {
 public:
  static constexpr std::size_t capacity = 1024;
  static constexpr std::size_t exact_capacity = 16;

  bool contains(const OrderKey& key) const {
    return find(key) != recent_.end() || digests_.contains(digest(key));
  }
  // Where the order version sent as `key` ends; nullptr when it is not among the recent ones or
  // has no released node.
  const NodeRef* end_of(const OrderKey& key) const {
    const auto it = find(key);
    return it == recent_.end() || !it->end ? nullptr : &*it->end;
  }
  // The lowest update id of `order_id` among the versions remembered exactly: an order's versions
  // are sent close together, so its first is among them unless more than `exact_capacity` versions
  // followed it.
  std::optional<std::uint32_t> first_update_of(const std::string& order_id) const {
    std::optional<std::uint32_t> first;
    for (const Sent& sent : recent_) {
      if (sent.key.first == order_id && (!first || sent.key.second < *first)) first = sent.key.second;
    }
    return first;
  }
  void add(const OrderKey& key, std::optional<NodeRef> end = std::nullopt) {
    digests_.add(digest(key));
    if (find(key) != recent_.end()) return;
    recent_.push_back({key, std::move(end)});
    if (recent_.size() > exact_capacity) recent_.pop_front();
  }
  void remove(const OrderKey& key) {
    digests_.remove(digest(key));
    const auto it = find(key);
    if (it != recent_.end()) recent_.erase(it);
  }

 private:
  struct Sent {
    OrderKey key;
    std::optional<NodeRef> end;
  };

  static std::uint64_t digest(const OrderKey& key) { return digest_of(key.first, key.second); }
  std::deque<Sent>::const_iterator find(const OrderKey& key) const {
    return std::find_if(recent_.begin(), recent_.end(), [&](const Sent& sent) { return sent.key == key; });
  }

  RememberedDigests digests_{capacity};
  std::deque<Sent> recent_;  // oldest first
};

// The instant action ids sent, for duplicate checks: the last as many as a vehicle remembers
// taking (it skips an id it took again), by digest.
class SentInstantActionIds {
 public:
  static constexpr std::size_t capacity = 1024;

  bool contains(std::string_view action_id) const { return digests_.contains(digest_of(action_id)); }
  void add(std::string_view action_id) { digests_.add(digest_of(action_id)); }
  void remove(std::string_view action_id) { digests_.remove(digest_of(action_id)); }

 private:
  RememberedDigests digests_{capacity};
};

// A message sent but not yet shown by any State: how often it went out again, and the States
// since it last went out that lacked it. The rules are in delivery.hpp.
struct Delivery {
  std::uint32_t resends = 0;
  Clock::time_point first_lacking_at{};
  std::uint32_t states_lacking = 0;
  bool due = false;  // to go out again at the next flush
};

// An instant action the master sent that has not yet been seen to end.
struct OpenInstantAction {
  types::Action action;       // as sent, to send it again while no State shows it
  std::uint64_t sent_as = 0;  // the order of sending, for sending again in the same order
  bool seen = false;          // reported in an action state at least once
  Delivery delivery;
};

struct VehicleBook {
  explicit VehicleBook(std::string topic_base) : topic_base(std::move(topic_base)) {}

  // "<interface>/v2/<manufacturer>/<serialNumber>"; never changes, read without the lock.
  const std::string topic_base;

  mutable std::mutex mutex;

  std::size_t max_queue_size = 10;
  bool drop_oldest = true;
  bool onboarded = true;  // false once offboarded: late messages and calls are ignored
  bool subscribed = false;

  // Last messages.
  std::shared_ptr<const types::State> state;
  std::optional<types::Connection> connection;
  std::shared_ptr<const types::Factsheet> factsheet;
  std::optional<types::Visualization> visualization;

  // State timeout: armed by the first State, counted from the later of the last State and the
  // last time the vehicle came ONLINE.
  Clock::time_point state_at{};
  Clock::time_point online_at{};
  bool timed_out = false;

  // Waiting to be sent, and set aside when the vehicle left automatic mode.
  std::deque<types::Order> orders;
  std::deque<types::InstantActions> instant_actions;
  std::deque<types::Order> set_aside_orders;
  std::deque<types::InstantActions> set_aside_instant_actions;
  // Updates of the order sent last, assigned before a State showed it: they go out once one does
  // (delivery.hpp, awaits_base). Not queued: they neither count against nor wait in the queue.
  std::deque<types::Order> updates_awaiting_base;

  // The order sent last, and whether a State has shown it yet (or it was given up).
  std::optional<types::Order> sent_order;
  bool sent_order_seen = true;
  Delivery sent_order_delivery;
  SentOrderKeys sent_keys;
  std::optional<OrderKey> ended;      // the order version last seen to end, driven to its end or not
  std::optional<OrderKey> completed;  // the order version reported complete last

  // The order id the States show, the update id they first showed it with, and the furthest
  // released node they showed ahead on it: where an order that this master did not send ends.
  std::string shown_order_id;
  std::uint32_t shown_from_update = 0;
  std::optional<NodeRef> furthest_shown_node;

  // Which States to apply by their header ids; forgotten when the vehicle comes ONLINE anew, since
  // a restarted vehicle counts from 0 again.
  StateHeaderIds state_header_ids;

  std::unordered_map<std::string, OpenInstantAction> open_instant_actions;
  SentInstantActionIds sent_instant_action_ids;  // every one sent, not only the open ones
  std::uint64_t instant_actions_sent = 0;

  // Header ids, counted per topic.
  std::uint32_t order_header_id = 0;
  std::uint32_t instant_actions_header_id = 0;
};

}  // namespace kestrun::master::detail
