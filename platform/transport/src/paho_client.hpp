#pragma once
// The default client: MqttClientInterface over Paho's asynchronous C++ client.
//
// Clean session, no persistence, automatic reconnect every 1 to 2 s. Subscriptions are recorded
// and sent again on every (re)connection before the connected callback runs. Paho's callbacks
// only post to the client's Dispatcher, which runs the handlers on a thread of its own.

#include <mqtt/async_client.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "broker_address.hpp"
#include "dispatcher.hpp"
#include "kestrun/transport/callback_gate.hpp"
#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::transport {

class PahoClient final : public MqttClientInterface {
 public:
  PahoClient(const std::string& broker_address, const std::string& client_id);
  // Disconnects (bounded) and stops the dispatcher without waiting for a handler that runs.
  ~PahoClient() override;

  void connect() override;
  void disconnect() override;
  bool connected() override;
  void publish(const std::string& topic, const std::string& message, int qos, bool retain) override;
  void subscribe(const std::string& topic, MessageHandler handler, int qos) override;
  // subscribe() for a post-only handler (see subscribe_post_only in mqtt_client.hpp).
  void subscribe_post_only(const std::string& topic, MessageHandler handler, int qos);
  void unsubscribe(const std::string& topic) override;
  void set_will(const std::string& topic, const std::string& message, int qos, bool retain) override;
  void set_connection_lost_callback(ConnectionHandler handler) override;
  void set_connected_callback(ConnectionHandler handler) override;

 private:
  struct Will {
    std::string topic;
    std::string message;
    int qos;
    bool retain;
  };

  void subscribe_with(const std::string& topic, MessageHandler handler, int qos, bool post_only);
  // On Paho's thread, for every successful connection: subscribes to every recorded filter, then
  // posts the connected event behind it.
  void on_connected(const std::string& cause);
  void on_connection_lost(const std::string& cause);
  // Disconnects within a bound, ending any automatic reconnection; quiet when not connected.
  void stop_reconnecting();
  std::string describe() const;  // "client 'id' at tcp://host:port", for error texts
  // `handler` behind the setting of socket options on a reconnection's socket, which Paho opened
  // without them; on the dispatcher thread, so that Paho's callbacks stay short. connect() sets
  // them itself before it returns.
  ConnectionHandler with_socket_options(ConnectionHandler handler) const;

  const BrokerAddress address_;  // holds the login: never shown whole
  const std::string server_uri_;
  const std::string client_id_;
  std::shared_ptr<Dispatcher> dispatcher_;
  // Set when a connection is lost: the next one has a new socket.
  const std::shared_ptr<std::atomic<bool>> options_due_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> wanted_{false};  // between connect() and disconnect()
  std::mutex mutex_;                 // guards the members up to paho_; never held while Paho is called
  std::condition_variable resubscribed_changed_;
  std::optional<Will> will_;
  bool filters_taken_ = false;                // the current connection has taken the recorded filters
  bool resubscribed_ = false;                 // ... and sent them
  mqtt::token_ptr resubscription_;            // the subscriptions sent with the current connection
  CallbackGate callbacks_;                    // on_connected and on_connection_lost under way
  std::unique_ptr<mqtt::async_client> paho_;  // destroyed first: its callbacks use the members above
};

}  // namespace kestrun::transport
