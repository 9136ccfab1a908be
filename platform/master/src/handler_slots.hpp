#pragma once
// The registered event handlers. Each handler lives in a shared, immutable slot: readers copy
// the slot pointers under the lock and call the handlers after releasing it, and a replaced
// handler is destroyed after the lock is released, by whoever drops its slot last. So no
// handler is ever called, copied or destroyed under the lock (copying or destroying one may
// need the Python interpreter lock).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/types/connection.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/load.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::master::detail {

template <class... Args>
using Slot = std::shared_ptr<const std::function<void(Args...)>>;

using VehicleSlot = Slot<const std::string&>;

struct Handlers {
  Slot<const std::string&, const types::State&> state;
  Slot<const std::string&, const types::Connection&> connection;
  Slot<const std::string&, const types::Factsheet&> factsheet;
  Slot<const std::string&, const types::Visualization&> visualization;
  Slot<const std::string&, const std::string&> node_reached;
  Slot<const std::string&, const std::string&> order_complete;
  Slot<const std::string&, const std::string&, const std::vector<types::Error>&> order_rejected;
  Slot<const std::string&, const std::vector<types::Error>&> errors_appeared;
  Slot<const std::string&, const std::vector<types::Error>&> errors_resolved;
  VehicleSlot new_base_requested;
  Slot<const std::string&, types::OperatingMode, types::OperatingMode> mode_changed;
  Slot<const std::string&, bool> paused;
  Slot<const std::string&, bool> driving;
  Slot<const std::string&, const std::vector<types::Load>&> loads_changed;
  VehicleSlot connect;
  VehicleSlot offline;
  VehicleSlot connection_broken;
  VehicleSlot state_timeout;
  VehicleSlot state_resumed;
  Slot<> broker_disconnected;
  Slot<> broker_reconnected;
};

class HandlerSlots {
 public:
  // Replaces one handler; an empty function clears the slot.
  template <class... Args>
  void set(Slot<Args...> Handlers::*slot, std::function<void(Args...)> handler) {
    Slot<Args...> fresh;
    if (handler) fresh = std::make_shared<const std::function<void(Args...)>>(std::move(handler));
    {
      std::lock_guard lock(mutex_);
      std::swap(handlers_.*slot, fresh);
      version_.fetch_add(1, std::memory_order_release);
    }
    // `fresh` now holds the replaced handler and is released here, unlocked.
  }

  // Brings `copy` up to date when a registration changed anything since it was taken (cheap
  // when nothing did). The caller releases the replaced handlers, unlocked.
  void refresh(Handlers& copy, std::uint64_t& copy_version) const {
    if (version_.load(std::memory_order_acquire) == copy_version) return;
    Handlers fresh;
    {
      std::lock_guard lock(mutex_);
      fresh = handlers_;
      copy_version = version_.load(std::memory_order_relaxed);
    }
    std::swap(copy, fresh);
  }

  Handlers snapshot() const {
    std::lock_guard lock(mutex_);
    return handlers_;
  }

  // Empties every slot; the caller destroys what it gets, unlocked.
  Handlers take_all() {
    Handlers taken;
    std::lock_guard lock(mutex_);
    std::swap(taken, handlers_);
    version_.fetch_add(1, std::memory_order_release);
    return taken;
  }

 private:
  mutable std::mutex mutex_;
  Handlers handlers_;
  std::atomic<std::uint64_t> version_{1};
};

}  // namespace kestrun::master::detail
