#pragma once
// The default client: MqttClientInterface over Paho's asynchronous C++ client.
//
// Clean session, no persistence. A lost connection is reconnected by the process's ReconnectPacer
// (Paho's automatic reconnect is off). Subscriptions are recorded and sent again on every
// (re)connection, on the pacer's thread, before the connected callback runs. Paho's callbacks only
// post to the client's Dispatcher, which runs the handlers on a thread of its own, or to the pacer.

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
#include "reconnect_pacer.hpp"

namespace kestrun::transport {

class PahoClient final : public MqttClientInterface, private ReconnectPacer::Member {
 public:
  PahoClient(const std::string& broker_address, const std::string& client_id);
  // Disconnects (bounded) and stops the dispatcher without waiting for a handler that runs.
  ~PahoClient() override;

  void connect() override;
  void disconnect() override;
  bool connected() override;
  void publish(const std::string& topic, const std::string& message, int qos, bool retain) override;
  // Waits on the delivery token: Paho completes it on its sending thread once the packet is
  // written to the socket (QoS 0) or acknowledged.
  bool publish_and_wait_sent(const std::string& topic, const std::string& message, int qos, bool retain,
                             std::chrono::milliseconds limit) override;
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
  // On Paho's thread (under its lock), for every successful connection: sets the socket's options
  // and checks the broker's certificate, then hands the resubscription to the pacer.
  void on_connected(const std::string& cause);
  void on_connection_lost(const std::string& cause);
  // Disconnects within a bound, ending an attempt under way; quiet when not connected.
  void stop_reconnecting();
  // After a failed connect(): no more attempts.
  void give_up();
  std::string describe() const;  // "client 'id' at tcp://host:port", for error texts

  // ReconnectPacer::Member, on the pacer's thread.
  bool begin_attempt() override;
  bool attempt_failed() override;
  // Subscribes to every recorded filter, then posts the connected event behind it.
  void resubscribe() override;
  mqtt::delivery_token_ptr publish_token(const std::string& topic, const std::string& message, int qos,
                                         bool retain);

  const BrokerAddress address_;  // holds the login: never shown whole
  const std::string server_uri_;
  const std::string client_id_;
  std::shared_ptr<Dispatcher> dispatcher_;
  ReconnectPacer& pacer_;
  ReconnectPacer::Ticket pacing_;
  std::atomic<bool> wanted_{false};  // between connect() and disconnect()
  std::mutex mutex_;                 // guards the members up to paho_; never held while Paho is called
  std::condition_variable resubscribed_changed_;
  std::optional<Will> will_;
  std::optional<mqtt::connect_options> options_;  // of the last connect(), for reconnecting
  mqtt::token_ptr attempt_;                       // of the reconnection under way
  bool filters_taken_ = false;                // the current connection has taken the recorded filters
  bool resubscribed_ = false;                 // ... and sent them
  std::string refusal_;                       // why the current connection was dropped at once
  std::string connected_cause_;               // for the connected callback; empty until connected
  mqtt::token_ptr resubscription_;            // the subscriptions sent with the current connection
  CallbackGate callbacks_;                    // on_connected and on_connection_lost under way
  std::unique_ptr<mqtt::async_client> paho_;  // destroyed first: its callbacks use the members above
};

}  // namespace kestrun::transport
