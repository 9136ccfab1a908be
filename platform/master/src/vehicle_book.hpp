#pragma once
// What the master knows about one vehicle: its last messages, its queues and the orders and
// instant actions it was sent. Guarded by `mutex`, which is held only for moments: never while
// the transport or a handler runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "kestrun/types/action.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::master::detail {

using Clock = std::chrono::steady_clock;

// An order version: (order id, order update id).
using OrderKey = std::pair<std::string, std::uint32_t>;

inline OrderKey key_of(const types::Order& order) { return {order.order_id, order.order_update_id}; }

// The most recent order versions sent, for duplicate checks; the oldest are forgotten first.
class SentOrderKeys {
 public:
  static constexpr std::size_t capacity = 1024;

  bool contains(const OrderKey& key) const { return keys_.contains(key); }
  void add(const OrderKey& key) {
    if (!keys_.insert(key).second) return;
    order_.push_back(key);
    if (order_.size() > capacity) {
      keys_.erase(order_.front());
      order_.pop_front();
    }
  }
  void remove(const OrderKey& key) {
    if (keys_.erase(key) == 0) return;
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      if (*it == key) {
        order_.erase(it);
        break;
      }
    }
  }

 private:
  std::set<OrderKey> keys_;
  std::deque<OrderKey> order_;
};

// An instant action the master sent that has not yet been seen to end.
struct OpenInstantAction {
  bool hard = false;
  bool seen = false;                // reported in an action state at least once
  std::uint32_t states_unseen = 0;  // States since sending that did not report it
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

  // The order sent last, and whether a State has shown it yet.
  std::optional<types::Order> sent_order;
  bool sent_order_seen = true;
  SentOrderKeys sent_keys;
  std::optional<OrderKey> completed;  // the order version reported complete last

  std::unordered_map<std::string, OpenInstantAction> open_instant_actions;

  // Header ids, counted per topic.
  std::uint32_t order_header_id = 0;
  std::uint32_t instant_actions_header_id = 0;
};

}  // namespace kestrun::master::detail
