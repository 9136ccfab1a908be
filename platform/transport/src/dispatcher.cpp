#include "dispatcher.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <utility>


namespace kestrun::transport {
namespace {

// One line on stderr; only the event at hand is lost.
// What a waiting event counts as: its topic and payload, and the entry around them.
std::size_t size_of(const mqtt::const_message_ptr& message) {
  constexpr std::size_t entry_overhead = 128;
  return entry_overhead + (message ? message->get_topic().size() + message->get_payload().size() : 0);
}

void report_failed_handler(const std::string& client, const std::string& what, const char* reason) {
  std::fprintf(stderr, "kestrun transport: client '%s': %s failed and was skipped: %s\n", client.c_str(),
               what.c_str(), reason);
}

}  // namespace

std::shared_ptr<Dispatcher> Dispatcher::start(std::string name, std::size_t byte_budget) {
  std::shared_ptr<Dispatcher> dispatcher(new Dispatcher(std::move(name), byte_budget));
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
  Inbox dropped;  // freed after unlocking: a message may be large
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  const bool was_idle = inbox_.empty();
  const std::size_t size = size_of(event.message);
  if (event.message && inbox_bytes_ + size > byte_budget_ && !replace_oldest_on_topic(event, dropped)) {
    ++dropped_;
    return;
  }
  inbox_.push_back(std::move(event));
  inbox_bytes_ += size;
  if (by_topic_built_ && inbox_.back().message)
    by_topic_[inbox_.back().message->get_topic()].push_back(std::prev(inbox_.end()));
  lock.unlock();
  // The thread only sleeps on an empty inbox.
  if (was_idle) wake_.notify_one();
}

bool Dispatcher::replace_oldest_on_topic(const Event& event, Inbox& dropped) {
  if (!by_topic_built_) {
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it)
      if (it->message) by_topic_[it->message->get_topic()].push_back(it);
    by_topic_built_ = true;
  }
  const auto found = by_topic_.find(event.message->get_topic());
  if (found == by_topic_.end()) return false;
  const Inbox::iterator oldest = found->second.front();
  found->second.pop_front();
  if (found->second.empty()) by_topic_.erase(found);
  inbox_bytes_ -= size_of(oldest->message);
  dropped.splice(dropped.end(), inbox_, oldest);
  ++dropped_;
  return true;
}

void Dispatcher::report_drops() {
  using namespace std::chrono_literals;
  const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
  if (dropped == reported_dropped_) return;  // the common case: no lock taken
  bool caught_up;
  {
    std::lock_guard lock(mutex_);
    caught_up = inbox_.empty();
  }
  const auto now = std::chrono::steady_clock::now();
  if (!caught_up && now - last_report_ < 1s) return;
  std::fprintf(stderr,
               "kestrun transport: client '%s': %llu messages dropped (%llu in all): the handlers were slower "
               "than the traffic and %zu bytes waited; the newest message of each topic was kept\n",
               name_.c_str(), static_cast<unsigned long long>(dropped - reported_dropped_),
               static_cast<unsigned long long>(dropped), byte_budget_);
  reported_dropped_ = dropped;
  last_report_ = now;
}

void Dispatcher::stop() {
  SubscriptionTable subscriptions;
  ConnectionSlot connection_lost;
  ConnectionSlot connected;
  Inbox pending;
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
  Inbox batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      delivering_ = false;
      wake_.wait(lock, [this] { return stopping_ || (!inbox_.empty() && !delivering_direct_); });
      if (stopping_) return;
      batch.swap(inbox_);
      inbox_bytes_ = 0;
      by_topic_.clear();
      by_topic_built_ = false;
      delivering_ = true;
    }
    // Each message is freed once delivered, so that the batch does not hold the budget twice over.
    while (!batch.empty()) {
      deliver(batch.front());
      batch.pop_front();
    }
    report_drops();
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
