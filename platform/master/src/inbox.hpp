#pragma once
// The work that reaches the event thread: vehicle messages and broker news, in a
// queue that one event thread empties. Each connect opens a new inbox and disconnect closes
// it, so an event thread that drains its closed inbox never takes work of the next session.
//
// Bounded when handlers are slower than the traffic: while the queued messages hold more than
// the byte budget (counted by the length of their texts), a new State, visualization or factsheet of a vehicle replaces the one of the
// same vehicle and topic still waiting (it is dropped and counted; the newer one queues behind
// everything that came before it). So beyond the budget the inbox holds at most one message
// per vehicle and topic of these three. Connection messages and broker news are never dropped,
// and the newest State of every vehicle always stays.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "kestrun/master/agv.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::master::detail {

// A message on one of a vehicle's topics. It waits as text, and the event thread decodes it
// (see decoding.hpp).
struct VehicleMessage {
  enum class Topic { State, Connection, Factsheet, Visualization };
  using Decoded = std::variant<std::monostate, std::shared_ptr<const types::State>, types::Connection,
                               std::shared_ptr<const types::Factsheet>, types::Visualization>;
  Topic topic;
  std::shared_ptr<AGV> agv;
  std::string payload;  // the text as it came; emptied once decoded
  Decoded decoded{};    // the record, once decoded
  std::size_t decoded_text_size = 0;  // the length of the text it was decoded from

  // What the inbox counts it as: the length of its text, decoded or not.
  std::size_t text_size() const { return payload.size() + decoded_text_size; }
};
struct BrokerLost {};
struct BrokerRegained {};

using Inbound = std::variant<VehicleMessage, BrokerLost, BrokerRegained>;

class Inbox {
 public:
  using Clock = std::chrono::steady_clock;
  using Batch = std::list<Inbound>;

  // What a queued message is counted as beyond its text: the queue entry and its bookkeeping.
  static constexpr std::size_t entry_overhead = 128;
  static constexpr std::size_t default_byte_budget = std::size_t{16} << 20;

  struct Counts {
    std::size_t entries = 0;  // queued, not yet taken
    std::size_t bytes = 0;    // their texts plus entry_overhead each
    std::uint64_t dropped = 0;  // replaced by a newer message while waiting, since the inbox opened
  };

  explicit Inbox(std::size_t byte_budget = default_byte_budget) : byte_budget_(byte_budget) {}

  // False once closed; the item is then dropped (outside the lock).
  bool post(Inbound item) {
    bool wake;
    Batch replaced;  // freed after unlocking
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      wake = items_.empty();  // the event thread waits only on an empty inbox
      const std::size_t size = size_of(item);
      const auto* message = std::get_if<VehicleMessage>(&item);
      const bool replaceable = message && message->topic != VehicleMessage::Topic::Connection;
      std::optional<Batch::iterator>* waiting = nullptr;
      if (replaceable) waiting = &waiting_[Key{message->agv.get(), message->topic}];
      if (waiting && waiting->has_value() && bytes_ + size > byte_budget_) {
        const Batch::iterator older = **waiting;
        bytes_ -= size_of(*older);
        replaced.splice(replaced.end(), items_, older);
        ++dropped_;
      }
      items_.push_back(std::move(item));
      bytes_ += size;
      if (waiting) *waiting = std::prev(items_.end());
    }
    if (wake) ready_.notify_one();
    return true;
  }

  // Waits until work arrives, `until` passes or the inbox is closed, then moves everything that
  // arrived into `out` (which must be empty). False once the inbox is closed and drained.
  bool take(Batch& out, Clock::time_point until) {
    std::unique_lock lock(mutex_);
    const auto has_work = [&] { return !items_.empty() || closed_; };
    if (until == Clock::time_point::max()) {
      ready_.wait(lock, has_work);
    } else {
      ready_.wait_until(lock, until, has_work);
    }
    out.splice(out.end(), items_);
    waiting_.clear();
    bytes_ = 0;
    return !(closed_ && out.empty());
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }

  Counts counts() const {
    std::lock_guard lock(mutex_);
    return {items_.size(), bytes_, dropped_};
  }

 private:
  struct Key {
    const AGV* agv;
    VehicleMessage::Topic topic;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<const void*>{}(key.agv) * 4 + static_cast<std::size_t>(key.topic);
    }
  };

  static std::size_t size_of(const Inbound& item) {
    const auto* message = std::get_if<VehicleMessage>(&item);
    return entry_overhead + (message ? message->text_size() : 0);
  }

  const std::size_t byte_budget_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  Batch items_;
  // The queued State, visualization and factsheet of each vehicle.
  std::unordered_map<Key, std::optional<Batch::iterator>, KeyHash> waiting_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace kestrun::master::detail
