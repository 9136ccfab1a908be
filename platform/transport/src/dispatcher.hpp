#pragma once
// The handlers of one default client and the thread that runs them.
//
// Paho's threads only post events here (post_* never call a handler and never wait for one); the
// dispatcher thread takes them in order and calls the matching handlers. Handlers are kept as
// shared slots: the table's mutex is never held while a handler runs or while a std::function is
// copied or destroyed (a handler may hold a Python callable, whose copy takes the interpreter lock).
//
// Bounded when the handlers are slower than the traffic: while the waiting messages hold more than
// the byte budget (topic and payload), a new message replaces the oldest one still waiting on its
// topic, or is dropped when none waits there. So beyond the budget every topic keeps its newest
// message. Connection events are never dropped. Drops are counted and reported on stderr by the
// dispatcher thread, at most once a second and once more when it has caught up.
//
// Post-only handlers (subscribe_post_only in mqtt_client.hpp) only queue the message elsewhere and
// never wait: a message whose handlers are all post-only is handed to them on the posting thread
// itself when the dispatcher is idle (nothing queued, no batch under way), which spares waking the
// dispatcher thread for it. Events posted meanwhile are delivered after it, so handlers still get
// the events in the order they were posted, and a handler never runs on two threads at once.

#include <mqtt/message.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrun/transport/mqtt_client.hpp"
#include "subscription_table.hpp"

namespace kestrun::transport {

class Dispatcher {
 public:
  using MessageHandler = MqttClientInterface::MessageHandler;
  using ConnectionHandler = MqttClientInterface::ConnectionHandler;

  static constexpr std::size_t default_byte_budget = std::size_t{16} << 20;

  // Starts the thread; `name` (the client id) appears in the report of a failed handler.
  static std::shared_ptr<Dispatcher> start(std::string name, std::size_t byte_budget = default_byte_budget);

  using MessageSlot = SubscriptionTable::MessageSlot;

  // Records `handler` for `filter`; returns the handler it replaces (if any) for the caller to
  // release outside its own locks.
  [[nodiscard]] MessageSlot add_subscription(const std::string& filter, MessageHandler handler, int qos,
                                             bool post_only = false);
  // Forgets `filter`; true when it was recorded.
  bool remove_subscription(const std::string& filter);
  // Every recorded filter with its QoS, to subscribe again after a reconnect.
  std::vector<std::pair<std::string, int>> subscriptions() const;

  void set_connection_lost_handler(ConnectionHandler handler);
  void set_connected_handler(ConnectionHandler handler);

  // Keeps Paho's message itself: its topic and payload reach the handlers without a copy. Runs
  // the handlers itself when they are all post-only and the dispatcher is idle.
  void post_message(mqtt::const_message_ptr message);
  void post_message(const std::string& topic, const std::string& payload);
  void post_connected(std::string cause);
  void post_connection_lost(std::string cause);

  // Forgets every handler (destroying them on the calling thread, outside the lock) and lets the
  // thread end once the handler it may be running returns. Never waits for that handler.
  void stop();

 private:
  using ConnectionSlot = std::shared_ptr<const ConnectionHandler>;
  enum class EventKind { message, connected, connection_lost };
  struct Event {
    EventKind kind;
    mqtt::const_message_ptr message;  // a message's topic and payload; null for connection events
    std::string cause;                // of a connection event
  };

  using Inbox = std::list<Event>;

  Dispatcher(std::string name, std::size_t byte_budget) : name_(std::move(name)), byte_budget_(byte_budget) {}
  void post(Event event);
  // Under mutex_, for a message beyond the budget: moves the oldest message waiting on its topic
  // into `dropped`; false when none waits (the new one is then dropped).
  bool replace_oldest_on_topic(const Event& event, Inbox& dropped);
  // On the dispatcher thread: the line on stderr about drops, when one is due (a second after the
  // last, or at once when nothing more waits).
  void report_drops();
  void run();
  void deliver(const Event& event);
  // Fills matched_ with the handlers for `topic`.
  void collect_handlers(const std::string& topic);
  // Calls each handler of `handlers` with the message; reports an exception leaving one.
  void call_message_handlers(const std::vector<MessageSlot>& handlers, const mqtt::message& message) const;

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Inbox inbox_;
  const std::size_t byte_budget_;
  std::size_t inbox_bytes_ = 0;
  // The waiting messages of each topic, oldest first; built only once the budget is reached, and
  // kept until the thread takes the inbox.
  std::unordered_map<std::string, std::deque<Inbox::iterator>> by_topic_;
  bool by_topic_built_ = false;
  std::atomic<std::uint64_t> dropped_{0};  // since the dispatcher started; written under mutex_
  bool stopping_ = false;
  // The dispatcher thread's own.
  std::uint64_t reported_dropped_ = 0;
  std::chrono::steady_clock::time_point last_report_{};
  bool delivering_ = false;         // the dispatcher thread has taken events it has not delivered yet
  bool delivering_direct_ = false;  // a posting thread runs post-only handlers; the thread waits
  SubscriptionTable subscriptions_;
  std::vector<MessageSlot> matched_;  // the dispatcher thread's own, reused per message
  ConnectionSlot connection_lost_;
  ConnectionSlot connected_;
};

}  // namespace kestrun::transport
