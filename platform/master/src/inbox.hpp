#pragma once
// The work that reaches the event thread: vehicle messages and broker news, in a
// queue that one event thread empties. Each connect opens a new inbox and disconnect closes
// it, so an event thread that drains its closed inbox never takes work of the next session.
//
// Bounded when handlers are slower than the traffic: while the queued messages hold more than
// the byte budget (counted by the length of their texts), a new State, visualization or factsheet
// of a vehicle replaces the one of the same vehicle and topic still waiting (it is dropped and
// counted; the newer one queues behind everything that came before it). So beyond the budget the
// inbox holds at most one message per vehicle and topic of these three, and the newest State of
// every vehicle always stays. Broker news is never dropped, nor is a change of a vehicle's
// connectionState: Connection messages come decoded (receiving.cpp), so that one waits as its
// small record, whatever the length of its text. While the waiting Connections hold more than a
// quarter of the budget (thousands of them), a repeat of the state of the vehicle's newest waiting
// Connection takes that one's place (the newest of a run is delivered, where the run began). And
// beyond the budget, a Connection that holds more than `longest_kept_connection` bytes even so
// (a text that does not decode, or a record with huge fields) is dropped and counted.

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
  std::string payload;                // the text as it came; emptied once decoded
  Decoded decoded{};                  // the record, once decoded
  std::size_t decoded_text_size = 0;  // the length of the text it was decoded from

  // What the inbox counts it as: the length of its text, decoded or not; for a decoded
  // Connection, the size of its record.
  std::size_t text_size() const {
    if (const auto* connection = std::get_if<types::Connection>(&decoded)) {
      const types::Header& header = connection->header;
      return payload.size() + sizeof(types::Connection) + header.version.size() + header.manufacturer.size() +
             header.serial_number.size();
    }
    return payload.size() + decoded_text_size;
  }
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
  // Far more than any vehicle's Connection message holds.
  static constexpr std::size_t longest_kept_connection = 4096;

  struct Counts {
    std::size_t entries = 0;    // queued, not yet taken
    std::size_t bytes = 0;      // their texts plus entry_overhead each
    std::uint64_t dropped = 0;  // replaced by a newer message while waiting, since the inbox opened
    std::uint64_t dropped_connections = 0;  // Connections too long to keep beyond the budget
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
      const bool beyond_budget = bytes_ + size > byte_budget_;
      auto* message = std::get_if<VehicleMessage>(&item);
      std::optional<Batch::iterator>* waiting = nullptr;
      if (message) waiting = &waiting_[Key{message->agv.get(), message->topic}];
      if (message && message->topic == VehicleMessage::Topic::Connection) {
        if (beyond_budget && message->text_size() > longest_kept_connection) {
          ++dropped_connections_;
          replaced.push_back(std::move(item));
          return true;
        }
        const bool beyond_connection_budget = connection_bytes_ + size > byte_budget_ / 4;
        if (beyond_connection_budget && waiting->has_value() && same_connection_state(***waiting, *message)) {
          VehicleMessage& older = std::get<VehicleMessage>(***waiting);
          const std::size_t older_size = size_of(***waiting);
          std::swap(older, *message);  // the older one leaves with `replaced`
          bytes_ = bytes_ - older_size + size;
          connection_bytes_ = connection_bytes_ - older_size + size;
          replaced.push_back(std::move(item));
          ++dropped_;
          return true;
        }
        connection_bytes_ += size;
      } else if (waiting && waiting->has_value() && beyond_budget) {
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
    connection_bytes_ = 0;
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
    return {items_.size(), bytes_, dropped_, dropped_connections_};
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

  // Both decoded Connections with one connectionState.
  static bool same_connection_state(const Inbound& waiting, const VehicleMessage& message) {
    const auto* older = std::get_if<types::Connection>(&std::get<VehicleMessage>(waiting).decoded);
    const auto* newer = std::get_if<types::Connection>(&message.decoded);
    return older && newer && older->connection_state == newer->connection_state;
  }

  static std::size_t size_of(const Inbound& item) {
    const auto* message = std::get_if<VehicleMessage>(&item);
    return entry_overhead + (message ? message->text_size() : 0);
  }

  const std::size_t byte_budget_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  Batch items_;
  // The newest queued message of each vehicle and topic.
  std::unordered_map<Key, std::optional<Batch::iterator>, KeyHash> waiting_;
  std::size_t bytes_ = 0;
  std::size_t connection_bytes_ = 0;  // of the waiting Connections
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_connections_ = 0;
  bool closed_ = false;
};

}  // namespace kestrun::master::detail
