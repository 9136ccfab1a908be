#pragma once
// An MQTT client that hands every call to another one: the base of the tests' and benchmarks'
// clients that change one or two calls (refuse a publish, note when a message passes, route
// messages themselves) and leave the rest to a real client.

#include <memory>
#include <string>
#include <utility>

#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::testing {

class ForwardingClient : public transport::MqttClientInterface {
 public:
  explicit ForwardingClient(std::shared_ptr<transport::MqttClientInterface> inner) : inner_(std::move(inner)) {}

  void connect() override { inner_->connect(); }
  void disconnect() override { inner_->disconnect(); }
  bool connected() override { return inner_->connected(); }
  void publish(const std::string& topic, const std::string& message, int qos, bool retain) override {
    inner_->publish(topic, message, qos, retain);
  }
  // publish_and_wait_sent is left to the interface, which goes through publish(): so a wrapper that
  // changes publish() sees every message, the State that waits for its write among them.
  void subscribe(const std::string& topic, MessageHandler handler, int qos) override {
    inner_->subscribe(topic, std::move(handler), qos);
  }
  void unsubscribe(const std::string& topic) override { inner_->unsubscribe(topic); }
  void set_will(const std::string& topic, const std::string& message, int qos, bool retain) override {
    inner_->set_will(topic, message, qos, retain);
  }
  void set_connection_lost_callback(ConnectionHandler handler) override {
    inner_->set_connection_lost_callback(std::move(handler));
  }
  void set_connected_callback(ConnectionHandler handler) override {
    inner_->set_connected_callback(std::move(handler));
  }

 private:
  std::shared_ptr<transport::MqttClientInterface> inner_;
};

}  // namespace kestrun::testing
