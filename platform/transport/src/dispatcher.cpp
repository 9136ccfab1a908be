#include "dispatcher.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <utility>


namespace kestrun::transport {
namespace {

// One line on stderr; only the event at hand is lost.
void report_failed_handler(const std::string& client, const std::string& what, const char* reason) {
  std::fprintf(stderr, "kestrun transport: client '%s': %s failed and was skipped: %s\n", client.c_str(),
               what.c_str(), reason);
}

}  // namespace

std::shared_ptr<Dispatcher> Dispatcher::start(std::string name) {
  std::shared_ptr<Dispatcher> dispatcher(new Dispatcher(std::move(name)));
  // The thread owns the dispatcher with the client: whichever lets go last destroys it, and the
  // client never joins the thread (it may be waiting for the interpreter lock the caller holds).
  std::thread thread([dispatcher] { dispatcher->run(); });
  pthread_setname_np(thread.native_handle(), "kestrun-mqtt");
  thread.detach();
  return dispatcher;
}

Dispatcher::MessageSlot Dispatcher::add_subscription(const std::string& filter, MessageHandler handler,
                                                     int qos, bool post_only) {
  auto slot = std::make_shared<const MessageHandler>(std::move(handler));
  std::lock_guard lock(mutex_);
  return subscriptions_.add(filter, std::move(slot), qos, post_only);
}

bool Dispatcher::remove_subscription(const std::string& filter) {
  MessageSlot removed;
  std::lock_guard lock(mutex_);
  removed = subscriptions_.remove(filter);
  return removed != nullptr;
  // `lock` is released before `removed` is destroyed (reverse order of declaration).
}

std::vector<std::pair<std::string, int>> Dispatcher::subscriptions() const {
  std::lock_guard lock(mutex_);
  return subscriptions_.filters();
}

void Dispatcher::set_connection_lost_handler(ConnectionHandler handler) {
  ConnectionSlot slot = handler ? std::make_shared<const ConnectionHandler>(std::move(handler)) : nullptr;
  std::unique_lock lock(mutex_);
  connection_lost_.swap(slot);
  lock.unlock();
}

void Dispatcher::set_connected_handler(ConnectionHandler handler) {
  ConnectionSlot slot = handler ? std::make_shared<const ConnectionHandler>(std::move(handler)) : nullptr;
  std::unique_lock lock(mutex_);
  connected_.swap(slot);
  lock.unlock();
}

void Dispatcher::post_message(mqtt::const_message_ptr message) {
  std::vector<MessageSlot> direct;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    const bool idle = inbox_.empty() && !delivering_ && !delivering_direct_;
    if (!idle || !subscriptions_.has_post_only() || !subscriptions_.matching(message->get_topic(), direct)) {
      lock.unlock();
      direct.clear();  // outside the lock: a replaced handler's last copy may go here
      post({EventKind::message, std::move(message), {}});
      return;
    }
    delivering_direct_ = true;
  }
  call_message_handlers(direct, *message);
  direct.clear();
  bool queued;
  {
    std::lock_guard lock(mutex_);
    delivering_direct_ = false;
    queued = !inbox_.empty();
  }
  // What was posted meanwhile waited for this message.
  if (queued) wake_.notify_one();
}

void Dispatcher::post_message(const std::string& topic, const std::string& payload) {
  post_message(mqtt::message::create(topic, payload));
}

void Dispatcher::post_connected(std::string cause) { post({EventKind::connected, {}, std::move(cause)}); }

void Dispatcher::post_connection_lost(std::string cause) {
  post({EventKind::connection_lost, {}, std::move(cause)});
}

void Dispatcher::post(Event event) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  const bool was_idle = inbox_.empty();
  inbox_.push_back(std::move(event));
  lock.unlock();
  // The thread only sleeps on an empty inbox.
  if (was_idle) wake_.notify_one();
}

void Dispatcher::stop() {
  SubscriptionTable subscriptions;
  ConnectionSlot connection_lost;
  ConnectionSlot connected;
  std::deque<Event> pending;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::swap(subscriptions, subscriptions_);
    connection_lost.swap(connection_lost_);
    connected.swap(connected_);
    pending.swap(inbox_);
  }
  wake_.notify_one();
}

void Dispatcher::run() {
  std::deque<Event> batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      delivering_ = false;
      wake_.wait(lock, [this] { return stopping_ || (!inbox_.empty() && !delivering_direct_); });
      if (stopping_) return;
      batch.swap(inbox_);
      delivering_ = true;
    }
    for (const Event& event : batch) deliver(event);
    batch.clear();
  }
}

void Dispatcher::collect_handlers(const std::string& topic) {
  std::lock_guard lock(mutex_);
  subscriptions_.matching(topic, matched_);
}

void Dispatcher::call_message_handlers(const std::vector<MessageSlot>& handlers,
                                       const mqtt::message& message) const {
  const std::string& topic = message.get_topic();
  for (const MessageSlot& handler : handlers) {
    try {
      (*handler)(topic, message.get_payload_str());
    } catch (const std::exception& error) {
      report_failed_handler(name_, "the handler of a message on '" + topic + "'", error.what());
    }
  }
}

void Dispatcher::deliver(const Event& event) {
  // Copies of the slots keep each handler alive while it runs, even if it is replaced meanwhile.
  if (event.kind == EventKind::message) {
    collect_handlers(event.message->get_topic());
    call_message_handlers(matched_, *event.message);
    // Outside the lock: the last copy of a replaced handler may go here.
    matched_.clear();
    return;
  }
  ConnectionSlot handler;
  {
    std::lock_guard lock(mutex_);
    handler = event.kind == EventKind::connected ? connected_ : connection_lost_;
  }
  if (!handler) return;
  try {
    (*handler)(event.cause);
  } catch (const std::exception& error) {
    report_failed_handler(
        name_, event.kind == EventKind::connected ? "the connected callback" : "the connection-lost callback",
        error.what());
  }
}

}  // namespace kestrun::transport
