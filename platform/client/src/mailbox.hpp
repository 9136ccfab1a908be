#pragma once
// The worker's inbox: everything that reaches a client adapter from other threads (messages from
// the broker, reports of executions, changes of the state manager) is queued here.
//
// Bounded when the worker is slower than the master (a handler that blocks): the orders waiting
// hold at most `byte_budget` bytes (as decoded, message_size.hpp), and so do the instant actions
// and unreadable messages together. Beyond it nothing is lost silently:
// - a new order supersedes every order still waiting: they are dropped and recorded, and the
//   worker reports each in the State as an error naming it (a master that sends a newer order
//   means the older ones no longer; the newest is always kept and worked on);
// - a new instant-actions message is refused and recorded: the worker reports its actions FAILED
//   and an error naming its headerId;
// - a new unreadable message is dropped and counted.
// The worker prints one line on stderr with the counts. Reports of the program's executions are
// never dropped.
//
// Lock order: nothing else is locked while the mailbox's mutex is held, and nothing is called
// under it but the queue's own operations.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error_list.hpp"
#include "kestrun/execution/protocol_adapter.hpp"
#include "kestrun/types/action.hpp"
#include "kestrun/types/order.hpp"
#include "message_size.hpp"

namespace kestrun::client::adapter::detail {

// The answer to the request numbered `key`.
struct Report {
  std::uint64_t key{};
  bool success{};
  std::string message;
};

// A message from the master dropped unread beyond the budget, for the State to name.
struct Dropped {
  enum class Kind { SUPERSEDED_ORDER, REFUSED_INSTANT_ACTIONS };
  Kind kind = Kind::SUPERSEDED_ORDER;
  std::uint32_t header_id{};
  std::string order_id;                 // SUPERSEDED_ORDER, cut as the State would cut it
  std::uint32_t order_update_id{};      // SUPERSEDED_ORDER
  std::vector<types::Action> actions;  // REFUSED_INSTANT_ACTIONS: type and id only
};

// What was dropped since the worker last looked.
struct Drops {
  std::vector<Dropped> named;  // the newest `Mailbox::named_drops`
  std::uint64_t superseded_orders = 0;
  std::uint64_t refused_instant_actions = 0;
  std::uint64_t dropped_decode_failures = 0;
  bool any() const { return superseded_orders + refused_instant_actions + dropped_decode_failures > 0; }
};

struct Mailbox {
  using Task = std::variant<types::Order, types::InstantActions, execution::DecodeFailure, Report>;

  static constexpr std::size_t default_byte_budget = std::size_t{16} << 20;
  // The State shows at most this many errors and ended instant actions: older drops are counted.
  static constexpr std::size_t named_drops = 2 * ErrorList::capacity;
  static constexpr std::size_t named_actions_per_message = 16;

  explicit Mailbox(std::size_t budget = default_byte_budget) : byte_budget(budget) {}

  const std::size_t byte_budget;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  std::size_t order_bytes = 0;    // of the orders in `tasks`
  std::size_t message_bytes = 0;  // of the instant actions and decode failures in `tasks`
  Drops drops;
  bool state_changed = false;    // a setter of the state manager ran
  bool stopping = false;         // the worker is to end
  bool worker_alive = false;     // a worker runs (from start until its last statement)
  bool worker_outside = false;   // the worker is in a handler or the transport
  bool worker_detached = false;  // nobody joins the worker: it disconnects on its own

  void post(Task task) {
    std::deque<Task> dropped;  // freed after unlocking
    {
      std::lock_guard lock(mutex);
      if (!admit(task, dropped)) return;
      tasks.push_back(std::move(task));
    }
    wake.notify_all();
  }

  // Under `mutex`: moves the tasks into `out` (empty) and the drops into `dropped`.
  void take_locked(std::deque<Task>& out, Drops& dropped) {
    out.swap(tasks);
    order_bytes = 0;
    message_bytes = 0;
    dropped = std::exchange(drops, {});
  }

  // Under `mutex`: forgets everything waiting.
  void clear_locked() {
    tasks.clear();
    order_bytes = 0;
    message_bytes = 0;
    drops = {};
  }

  void mark_state_changed() {
    {
      std::lock_guard lock(mutex);
      state_changed = true;
    }
    wake.notify_all();
  }

 private:
  // Under `mutex`: counts `task` in, making room or refusing it; what it drops goes to `dropped`.
  bool admit(const Task& task, std::deque<Task>& dropped) {
    if (const auto* order = std::get_if<types::Order>(&task)) {
      const std::size_t size = bytes_held(*order);
      if (order_bytes + size > byte_budget && order_bytes > 0) supersede_orders(dropped);
      order_bytes += size;
      return true;
    }
    std::size_t size = 0;
    if (const auto* actions = std::get_if<types::InstantActions>(&task)) {
      size = bytes_held(*actions);
    } else if (const auto* failure = std::get_if<execution::DecodeFailure>(&task)) {
      size = bytes_held(*failure);
    } else {
      return true;  // a report
    }
    if (message_bytes + size > byte_budget && message_bytes > 0) {
      if (const auto* actions = std::get_if<types::InstantActions>(&task)) {
        ++drops.refused_instant_actions;
        Dropped refused{Dropped::Kind::REFUSED_INSTANT_ACTIONS, actions->header.header_id, {}, {}, {}};
        for (const auto& action : actions->actions) {
          if (refused.actions.size() == named_actions_per_message) break;
          if (action.action_id.size() > ErrorList::max_reference_bytes) continue;  // not named whole
          types::Action named;
          named.action_type = bounded_text(action.action_type, ErrorList::max_reference_bytes);
          named.action_id = action.action_id;
          named.blocking_type = action.blocking_type;
          refused.actions.push_back(std::move(named));
        }
        name(std::move(refused));
      } else {
        ++drops.dropped_decode_failures;
      }
      return false;
    }
    message_bytes += size;
    return true;
  }

  void supersede_orders(std::deque<Task>& dropped) {
    const auto orders = std::stable_partition(tasks.begin(), tasks.end(), [](const Task& waiting) {
      return !std::holds_alternative<types::Order>(waiting);
    });
    for (auto it = orders; it != tasks.end(); ++it) {
      const auto& order = std::get<types::Order>(*it);
      ++drops.superseded_orders;
      name(Dropped{Dropped::Kind::SUPERSEDED_ORDER, order.header.header_id,
                   bounded_text(order.order_id, ErrorList::max_reference_bytes), order.order_update_id, {}});
      dropped.push_back(std::move(*it));
    }
    tasks.erase(orders, tasks.end());
    order_bytes = 0;
  }

  void name(Dropped record) {
    drops.named.push_back(std::move(record));
    if (drops.named.size() > named_drops) drops.named.erase(drops.named.begin());
  }
};

}  // namespace kestrun::client::adapter::detail
