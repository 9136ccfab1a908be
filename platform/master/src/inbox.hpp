#pragma once
// The work that reaches the event thread: vehicle messages and broker news, in a
// queue that one event thread empties. Each connect opens a new inbox and disconnect closes
// it, so an event thread that drains its closed inbox never takes work of the next session.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "kestrun/master/agv.hpp"

namespace kestrun::master::detail {

// A message on one of a vehicle's topics, as it came: the event thread decodes it, so that the
// transport's thread only hands it over.
struct VehicleMessage {
  enum class Topic { State, Connection, Factsheet, Visualization };
  Topic topic;
  std::shared_ptr<AGV> agv;
  std::string payload;
};
struct BrokerLost {};
struct BrokerRegained {};

using Inbound = std::variant<VehicleMessage, BrokerLost, BrokerRegained>;

class Inbox {
 public:
  using Clock = std::chrono::steady_clock;

  // False once closed; the item is then dropped (outside the lock).
  bool post(Inbound item) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      wake = items_.empty();  // the event thread waits only on an empty inbox
      items_.push_back(std::move(item));
    }
    if (wake) ready_.notify_one();
    return true;
  }

  // Waits until work arrives, `until` passes or the inbox is closed, then swaps everything
  // that arrived into `out` (which must be empty). False once the inbox is closed and drained.
  bool take(std::vector<Inbound>& out, Clock::time_point until) {
    std::unique_lock lock(mutex_);
    const auto has_work = [&] { return !items_.empty() || closed_; };
    if (until == Clock::time_point::max()) {
      ready_.wait(lock, has_work);
    } else {
      ready_.wait_until(lock, until, has_work);
    }
    out.swap(items_);
    return !(closed_ && out.empty());
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Inbound> items_;
  bool closed_ = false;
};

}  // namespace kestrun::master::detail
