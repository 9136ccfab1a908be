#include "paho_client.hpp"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "broker_address.hpp"
#include "connect_failure.hpp"
#include "credentials.hpp"
#include "paho_workarounds.hpp"
#include "tls_settings.hpp"
#include "topic_filter.hpp"

namespace kestrun::transport {
namespace {

using namespace std::chrono_literals;

constexpr auto connect_bound = 6s;    // connect waits at most this long, subscriptions included
constexpr auto connect_timeout = 5s;  // Paho's own limit for one connection attempt
constexpr auto disconnect_bound = 2s;
constexpr auto subscribe_bound = 5s;
constexpr auto keep_alive = 10s;
constexpr int max_queued_messages = 1 << 20;
constexpr const char* reconnected = "automatic reconnect";  // the cause Paho gave its own reconnections

void check_qos(int qos, const char* operation, const std::string& topic) {
  if (qos < 0 || qos > 2)
    throw std::invalid_argument(std::string(operation) + " '" + topic + "': QoS " + std::to_string(qos) +
                                " is not 0, 1 or 2");
}

void check_topic_name(const std::string& topic, const char* operation) {
  if (!valid_topic_name(topic))
    throw std::invalid_argument(std::string(operation) + ": '" + topic +
                                "' is not a topic name (empty, or holds a wildcard or NUL)");
}

}  // namespace

PahoClient::PahoClient(const std::string& broker_address, const std::string& client_id)
    : address_(parse_broker_address(broker_address)),
      server_uri_(address_.server_uri()),
      client_id_(client_id),
      dispatcher_(Dispatcher::start(client_id)),
      pacer_(ReconnectPacer::instance()) {
  try {
    // No persistence. Paho refuses a publish while too many wait for its sending thread (100 by
    // default, which a burst of states reaches): the queue is made deep enough never to refuse a
    // burst, while a client that is not connected still refuses every publish.
    const mqtt::create_options options(MQTTVERSION_3_1_1, max_queued_messages);
    paho_ = std::make_unique<mqtt::async_client>(server_uri_, client_id_, options, nullptr);
  } catch (const mqtt::exception& error) {
    dispatcher_->stop();
    throw std::invalid_argument("cannot make an MQTT client for " + describe() + ": " + error.what());
  }
  // Paho calls these on its own threads: they only post, and never wait for a handler.
  std::shared_ptr<Dispatcher> dispatcher = dispatcher_;
  paho_->set_message_callback(
      [dispatcher](mqtt::const_message_ptr message) { dispatcher->post_message(std::move(message)); });
  paho_->set_connection_lost_handler([this](const std::string& cause) { on_connection_lost(cause); });
  paho_->set_connected_handler([this](const std::string& cause) { on_connected(cause); });
  pacing_ = pacer_.join(*this);
}

PahoClient::~PahoClient() {
  wanted_ = false;
  pacer_.leave(pacing_);  // no attempt begins, and no resubscription runs, after this
  // Ends the session and an attempt under way; Paho's threads never wait for ours, so this is
  // bounded even when a handler of this client is running (or waiting for the interpreter lock).
  stop_reconnecting();
  // A callback of a reconnection may still be running on Paho's thread (it uses
  // paho_); Paho would not wait for it.
  callbacks_.close_and_wait();
  paho_.reset();  // no callback runs after this
  dispatcher_->stop();
}

std::string PahoClient::describe() const { return "client '" + client_id_ + "' at " + server_uri_; }

void PahoClient::connect() {
  wanted_ = true;
  if (paho_->is_connected()) return;
  mqtt::connect_options options;
  options.set_mqtt_version(MQTTVERSION_3_1_1);
  options.set_clean_session(true);
  options.set_keep_alive_interval(keep_alive);
  options.set_connect_timeout(connect_timeout);
  // No automatic reconnect: Paho would begin every client's attempts at once, and only every 3 s.
  try {
    // Read anew on every call, so that a connect after fixing a variable or a file uses it.
    set_login(address_, options);
    set_tls(address_, options);
  } catch (const std::runtime_error& error) {
    give_up();
    throw std::runtime_error("cannot connect " + describe() + ": " + error.what());
  }
  pacer_.cancel(pacing_);
  {
    std::lock_guard lock(mutex_);
    if (will_) options.set_will(mqtt::will_options(will_->topic, will_->message, will_->qos, will_->retain));
    options_ = options;
    connected_cause_.clear();  // Paho's text, as on_connected gets it
    attempt_.reset();
    resubscription_.reset();
    filters_taken_ = false;
    resubscribed_ = false;
    refusal_.clear();
  }
  const auto deadline = std::chrono::steady_clock::now() + connect_bound;
  try {
    mqtt::token_ptr connection = paho_->connect(options);
    if (!wait_waking_paho(*connection, deadline))
      throw std::runtime_error("cannot connect " + describe() + ": no answer within 6 s");
    // Paho completes the token before it calls on_connected: wait for that too, and for the
    // recorded subscriptions it sends, so that the client is fully subscribed on return.
    mqtt::token_ptr subscriptions;
    std::string refusal;
    {
      std::unique_lock lock(mutex_);
      resubscribed_changed_.wait_until(lock, deadline, [this] { return resubscribed_ || !refusal_.empty(); });
      subscriptions = resubscription_;
      refusal = refusal_;
    }
    if (!refusal.empty()) throw std::runtime_error("cannot connect " + describe() + ": " + refusal);
    if (subscriptions) subscriptions->wait_until(deadline);
  } catch (const mqtt::exception& error) {
    if (paho_->is_connected()) return;  // connected; a refused filter is not a connection failure
    give_up();
    throw std::runtime_error("cannot connect " + describe() + ": " +
                             connect_failure_text(error, address_, deadline));
  } catch (const std::runtime_error&) {
    give_up();
    throw;
  }
}

void PahoClient::on_connected(const std::string& cause) {
  const CallbackGate::Pass pass(callbacks_);
  if (!pass) return;  // being destroyed
  if (!wanted_) {
    // An attempt that was under way when disconnect() ran: the connection is ended here.
    try {
      paho_->disconnect(0ms);
    } catch (const mqtt::exception&) {
      // Lost again already.
    }
    return;
  }
  // Paho's lock is held: its structure stays as it is while it is read.
  const std::optional<PahoSession> session = paho_session(c_handle_of(*paho_), client_id_, server_uri_);
  if (session) set_tcp_nodelay(*session);
  // Without the session (another Paho) only Paho's own host check applies.
  const std::string refusal = session ? certificate_problem(*session, address_) : std::string();
  if (!refusal.empty()) {
    // Dropped before anything is subscribed or published: connect() throws with the reason, and
    // the pacer sees a reconnection's attempt fail and tries again later.
    bool reconnection = false;
    {
      std::lock_guard lock(mutex_);
      refusal_ = refusal;
      reconnection = connected_cause_ == reconnected;
    }
    if (reconnection) std::cerr << "kestrun: " << describe() << " dropped the connection: " << refusal << '\n';
    resubscribed_changed_.notify_all();
    try {
      paho_->disconnect(0ms);
    } catch (const mqtt::exception&) {
      // Lost already.
    }
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (connected_cause_.empty()) connected_cause_ = cause.empty() ? "connected" : cause;
  }
  pacer_.connected(pacing_);
}

void PahoClient::resubscribe() {
  if (!wanted_) return;
  std::vector<std::pair<std::string, int>> filters;
  {
    // From here on subscribe() sends new filters itself; those recorded before go out below.
    std::lock_guard lock(mutex_);
    filters = dispatcher_->subscriptions();
    filters_taken_ = true;
  }
  std::string cause;
  mqtt::token_ptr token;
  if (!filters.empty()) {
    auto topics = std::make_shared<mqtt::string_collection>();
    std::vector<int> qos;
    for (const auto& [filter, level] : filters) {
      topics->push_back(filter);
      qos.push_back(level);
    }
    try {
      token = paho_->subscribe(topics, qos);
    } catch (const mqtt::exception& error) {
      {
        std::lock_guard lock(mutex_);
        filters_taken_ = false;
      }
      // Lost again: its callback reported it and asked for a reconnection, which subscribes anew.
      if (!paho_->is_connected()) return;
      dispatcher_->post_connection_lost(std::string("subscribing again failed: ") + error.what());
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    resubscription_ = token;
    resubscribed_ = true;
    cause = connected_cause_;
  }
  resubscribed_changed_.notify_all();
  dispatcher_->post_connected(cause);
}

bool PahoClient::begin_attempt() {
  mqtt::connect_options options;
  {
    std::lock_guard lock(mutex_);
    if (!options_ || !wanted_) return false;
    options = *options_;
    connected_cause_ = reconnected;
    attempt_.reset();
  }
  try {
    mqtt::token_ptr attempt = paho_->connect(options);
    std::lock_guard lock(mutex_);
    attempt_ = std::move(attempt);
    return true;
  } catch (const mqtt::exception&) {
    return false;  // Paho could not begin it (an attempt of its own under way): tried again later
  }
}

bool PahoClient::attempt_failed() {
  mqtt::token_ptr attempt;
  {
    std::lock_guard lock(mutex_);
    attempt = attempt_;
  }
  if (!attempt) return true;
  try {
    if (!attempt->try_wait()) return false;
  } catch (const mqtt::exception&) {
    return true;
  }
  // Completed: once connected, on_connected has told the pacer (Paho calls it under the lock that
  // is_connected() takes), and this answer is dropped.
  return !paho_->is_connected();
}

void PahoClient::on_connection_lost(const std::string& cause) {
  const CallbackGate::Pass pass(callbacks_);
  if (!pass) return;  // being destroyed
  {
    std::lock_guard lock(mutex_);
    filters_taken_ = false;
    resubscribed_ = false;
  }
  dispatcher_->post_connection_lost(cause.empty() ? "connection lost" : cause);
  if (wanted_) pacer_.reconnect(pacing_);
}

void PahoClient::disconnect() {
  wanted_ = false;
  pacer_.cancel(pacing_);
  stop_reconnecting();
  std::lock_guard lock(mutex_);
  filters_taken_ = false;
  resubscribed_ = false;
}

void PahoClient::give_up() {
  wanted_ = false;
  pacer_.cancel(pacing_);
  stop_reconnecting();
}

void PahoClient::stop_reconnecting() {
  const auto deadline = std::chrono::steady_clock::now() + disconnect_bound;
  // Messages in flight complete first. Paho would wait for them itself, but it notices their
  // completion only once a second.
  for (const mqtt::delivery_token_ptr& delivery : paho_->get_pending_delivery_tokens()) {
    try {
      delivery->wait_until(deadline);
    } catch (const mqtt::exception&) {
      // Lost with the connection: the publisher was told by the exception of its own token.
    }
  }
  try {
    // Paho forgets that it should be connected even when it is not, which also ends a pending
    // attempt.
    paho_->disconnect(0ms)->wait_until(deadline);
  } catch (const mqtt::exception&) {
    // Already disconnected.
  }
}

bool PahoClient::connected() { return paho_->is_connected(); }

void PahoClient::publish(const std::string& topic, const std::string& message, int qos, bool retain) {
  publish_token(topic, message, qos, retain);
}

bool PahoClient::publish_and_wait_sent(const std::string& topic, const std::string& message, int qos, bool retain,
                                       std::chrono::milliseconds limit) {
  const mqtt::delivery_token_ptr token = publish_token(topic, message, qos, retain);
  try {
    return token->wait_for(limit);
  } catch (const mqtt::exception&) {
    return false;  // lost with the connection, as a publish that returned would be
  }
}

mqtt::delivery_token_ptr PahoClient::publish_token(const std::string& topic, const std::string& message, int qos,
                                                   bool retain) {
  check_topic_name(topic, "publish");
  check_qos(qos, "publish to", topic);
  try {
    // Paho refuses it while disconnected (the client does not buffer offline), without the
    // contended lock that asking is_connected() first would take.
    return paho_->publish(topic, message.data(), message.size(), qos, retain);
  } catch (const mqtt::exception& error) {
    if (error.get_return_code() == MQTTASYNC_DISCONNECTED)
      throw std::runtime_error("cannot publish to '" + topic + "': " + describe() + " is not connected");
    throw std::runtime_error("cannot publish to '" + topic + "': " + describe() + ": " + error.what());
  }
}

void PahoClient::subscribe(const std::string& topic, MessageHandler handler, int qos) {
  subscribe_with(topic, std::move(handler), qos, false);
}

void PahoClient::subscribe_post_only(const std::string& topic, MessageHandler handler, int qos) {
  subscribe_with(topic, std::move(handler), qos, true);
}

void PahoClient::subscribe_with(const std::string& topic, MessageHandler handler, int qos, bool post_only) {
  if (!valid_topic_filter(topic))
    throw std::invalid_argument("subscribe: '" + topic + "' is not a topic filter");
  check_qos(qos, "subscribe to", topic);
  if (!handler) throw std::invalid_argument("subscribe to '" + topic + "': no handler");
  Dispatcher::MessageSlot replaced;
  bool send_now = false;
  {
    // Either the connection has taken the recorded filters already, and this one is sent here, or
    // it will take this one with them: never both, or retained messages would arrive twice.
    std::lock_guard lock(mutex_);
    replaced = dispatcher_->add_subscription(topic, std::move(handler), qos, post_only);
    send_now = filters_taken_;
  }
  replaced.reset();  // outside the lock: it may hold a Python callable
  if (!send_now) return;
  try {
    mqtt::token_ptr token = paho_->subscribe(topic, qos);
    if (!token->wait_for(subscribe_bound) && paho_->is_connected())
      throw std::runtime_error("subscribe to '" + topic + "': " + describe() + ": no answer within 5 s");
  } catch (const mqtt::exception& error) {
    if (!paho_->is_connected()) return;  // the next connection subscribes again
    dispatcher_->remove_subscription(topic);
    throw std::runtime_error("subscribe to '" + topic + "' refused for " + describe() + ": " + error.what());
  }
}

void PahoClient::unsubscribe(const std::string& topic) {
  if (!dispatcher_->remove_subscription(topic) || !paho_->is_connected()) return;
  try {
    paho_->unsubscribe(topic);
  } catch (const mqtt::exception&) {
    // Disconnected meanwhile: a clean session forgets the subscription anyway.
  }
}

void PahoClient::set_will(const std::string& topic, const std::string& message, int qos, bool retain) {
  check_topic_name(topic, "set_will");
  check_qos(qos, "set_will on", topic);
  std::lock_guard lock(mutex_);
  will_ = Will{topic, message, qos, retain};
}

void PahoClient::set_connection_lost_callback(ConnectionHandler handler) {
  dispatcher_->set_connection_lost_handler(std::move(handler));
}

void PahoClient::set_connected_callback(ConnectionHandler handler) {
  dispatcher_->set_connected_handler(std::move(handler));
}

}  // namespace kestrun::transport
