#pragma once
// The handlers of one default client and the thread that runs them.
//
// Paho's threads only post events here (post_* never wait for a handler); the dispatcher thread
// takes them in order and calls the matching handlers. Handlers are kept as shared slots: the
// table's mutex is never held while a handler runs or while a std::function is copied or destroyed
// (a handler may hold a Python callable, whose copy takes the interpreter lock).
//
// Post-only handlers (subscribe_post_only in mqtt_client.hpp) only queue the message elsewhere and
// never wait: a message whose handlers are all post-only is handed to them on the posting thread
// itself when the dispatcher is idle (nothing queued, no batch under way), which spares waking the
// dispatcher thread for it. Events posted meanwhile are delivered after it, so handlers still get
// the events in the order they were posted, and a handler never runs on two threads at once.

#include <mqtt/message.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrun/transport/mqtt_client.hpp"
#include "subscription_table.hpp"

namespace kestrun::transport {

class Dispatcher {
 public:
  using MessageHandler = MqttClientInterface::MessageHandler;
  using ConnectionHandler = MqttClientInterface::ConnectionHandler;

  // Starts the thread; `name` (the client id) appears in the report of a failed handler.
  static std::shared_ptr<Dispatcher> start(std::string name);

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

  explicit Dispatcher(std::string name) : name_(std::move(name)) {}
  void post(Event event);
  void run();
  void deliver(const Event& event);
  // Fills matched_ with the handlers for `topic`.
  void collect_handlers(const std::string& topic);
  // Calls each handler of `handlers` with the message; reports an exception leaving one.
  void call_message_handlers(const std::vector<MessageSlot>& handlers, const mqtt::message& message) const;

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> inbox_;
  bool stopping_ = false;
  bool delivering_ = false;         // the dispatcher thread has taken events it has not delivered yet
  bool delivering_direct_ = false;  // a posting thread runs post-only handlers; the thread waits
  SubscriptionTable subscriptions_;
  std::vector<MessageSlot> matched_;  // the dispatcher thread's own, reused per message
  ConnectionSlot connection_lost_;
  ConnectionSlot connected_;
};

}  // namespace kestrun::transport
