/*
 * Keeps the calls of the code under test in memory and sends nothing. Publishes, subscriptions,
 * the will and the connection callbacks are stored under one mutex, and the query methods return
 * copies. Messages travel back only through deliver(), and drop_and_reconnect() runs the stored
 * callbacks. Both copy the handlers under the lock and call them after releasing it, so that a
 * handler can use the client again.
 */
#pragma once
// An MQTT client that keeps what it is asked to do, for tests that need no broker. Messages are
// delivered by the test with deliver(), on the test's thread.

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::test {

class RecordingClient : public transport::MqttClientInterface {
 public:
  struct Published {
    std::string topic, message;
    int qos;
    bool retain;
  };

  void connect() override {
    std::lock_guard lock(mutex_);
    connected_ = true;
  }
  void disconnect() override {
    std::lock_guard lock(mutex_);
    connected_ = false;
    ++disconnects_;
  }
  bool connected() override {
    std::lock_guard lock(mutex_);
    return connected_;
  }
  void publish(const std::string& topic, const std::string& message, int qos, bool retain) override {
    std::lock_guard lock(mutex_);
    // Thrown before anything is stored, so published() holds only messages sent while connected.
    if (!connected_) throw std::runtime_error("not connected");
    published_.push_back({topic, message, qos, retain});
  }
  void subscribe(const std::string& topic, MessageHandler handler, int) override {
    std::lock_guard lock(mutex_);
    // A repeated topic is added again, not replaced; the requested QoS is not kept.
    subscriptions_.emplace_back(topic, std::move(handler));
  }
  void unsubscribe(const std::string& topic) override {
    std::lock_guard lock(mutex_);
    std::erase_if(subscriptions_, [&](const auto& entry) { return entry.first == topic; });
  }
  void set_will(const std::string& topic, const std::string& message, int qos, bool retain) override {
    std::lock_guard lock(mutex_);
    will_ = Published{topic, message, qos, retain};
  }
  void set_connection_lost_callback(ConnectionHandler handler) override {
    std::lock_guard lock(mutex_);
    lost_ = std::move(handler);
  }
  void set_connected_callback(ConnectionHandler handler) override {
    std::lock_guard lock(mutex_);
    connected_callback_ = std::move(handler);
  }

  // Calls of disconnect(), connected or not.
  int disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
  }

  // Hands `payload` to the handler subscribed to exactly `topic`.
  void deliver(const std::string& topic, const std::string& payload) {
    // Copied out because std::mutex is not recursive: a handler that publishes while the lock is
    // held would block itself.
    MessageHandler handler;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [filter, h] : subscriptions_) {
        // Plain string comparison, so wildcards do not match, and without a break the latest
        // subscription to a topic wins.
        if (filter == topic) handler = h;
      }
    }
    if (!handler) throw std::logic_error("nothing subscribed to " + topic);
    handler(topic, payload);
  }

  // As the default client reports a lost connection and its automatic reconnection.
  void drop_and_reconnect() {
    ConnectionHandler lost, back;
    {
      std::lock_guard lock(mutex_);
      lost = lost_;
      back = connected_callback_;
    }
    // The connected flag stays true throughout, so the reconnect callback can publish at once.
    if (lost) lost("connection lost");
    if (back) back("automatic reconnect");
  }

  std::vector<Published> published() const {
    std::lock_guard lock(mutex_);
    return published_;
  }
  Published will() const {
    std::lock_guard lock(mutex_);
    return will_;
  }
  std::vector<std::string> subscriptions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> topics;
    for (const auto& entry : subscriptions_) topics.push_back(entry.first);
    return topics;
  }

 private:
  mutable std::mutex mutex_;
  bool connected_ = false;
  int disconnects_ = 0;
  std::vector<Published> published_;
  std::vector<std::pair<std::string, MessageHandler>> subscriptions_;
  // The braces zero the QoS and retain flag, so will() is defined before set_will().
  Published will_{};
  ConnectionHandler lost_, connected_callback_;
};

}  // namespace kestrun::test
