#pragma once
// The worker's inbox: everything that reaches a client adapter from other threads (messages from
// the broker, reports of executions, changes of the state manager) is queued here.
//
// Lock order: nothing else is locked while the mailbox's mutex is held, and nothing is called
// under it but the queue's own operations.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "kestrun/execution/protocol_adapter.hpp"
#include "kestrun/types/action.hpp"
#include "kestrun/types/order.hpp"

namespace kestrun::client::adapter::detail {

// The answer to the request numbered `key`.
struct Report {
  std::uint64_t key{};
  bool success{};
  std::string message;
};

struct Mailbox {
  using Task = std::variant<types::Order, types::InstantActions, execution::DecodeFailure, Report>;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool state_changed = false;    // a setter of the state manager ran
  bool stopping = false;         // the worker is to end
  bool worker_alive = false;     // a worker runs (from start until its last statement)
  bool worker_outside = false;   // the worker is in a handler or the transport
  bool worker_detached = false;  // nobody joins the worker: it disconnects on its own

  void post(Task task) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    wake.notify_all();
  }

  void mark_state_changed() {
    {
      std::lock_guard lock(mutex);
      state_changed = true;
    }
    wake.notify_all();
  }
};

}  // namespace kestrun::client::adapter::detail
