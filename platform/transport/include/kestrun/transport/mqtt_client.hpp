#pragma once
// The MQTT client that the fleet-control libraries talk through, and the factories of the default
// client (Paho MQTT C++).
//
// Threading: the default client runs every message and connection handler on one dispatcher
// thread of its own; a handler may call its own client. An exception leaving a handler is
// reported on stderr and loses only that message. Destroying a client never waits for a handler
// that is running.

#include <functional>
#include <memory>
#include <string>

#include "kestrun/transport/export.hpp"

namespace kestrun::transport {

class KESTRUN_TRANSPORT_API MqttClientInterface {
 public:
  using MessageHandler = std::function<void(const std::string& topic, const std::string& payload)>;
  using ConnectionHandler = std::function<void(const std::string& cause)>;

  virtual ~MqttClientInterface();

  // Connects with the will set before; throws std::runtime_error when the broker cannot be reached.
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  virtual bool connected() = 0;
  // Throws std::runtime_error while disconnected: a message is never dropped silently.
  virtual void publish(const std::string& topic, const std::string& message, int qos, bool retain) = 0;
  // `topic` is an MQTT filter (`+`, `#`); every handler whose filter matches gets the message.
  virtual void subscribe(const std::string& topic, MessageHandler handler, int qos) = 0;
  virtual void unsubscribe(const std::string& topic) = 0;
  virtual void set_will(const std::string& topic, const std::string& message, int qos, bool retain) = 0;
  // Clients without connection events may leave these as they are: the handler is discarded.
  virtual void set_connection_lost_callback(ConnectionHandler) {}
  virtual void set_connected_callback(ConnectionHandler) {}
};

// The default client for `broker_address` ("tcp://host:port", "mqtt://host:port", "host:port" or
// "host", port 1883); throws std::invalid_argument naming any other address.
KESTRUN_TRANSPORT_API std::shared_ptr<MqttClientInterface> create_default_client_shared(
    const std::string& broker_address, const std::string& client_id);
KESTRUN_TRANSPORT_API std::unique_ptr<MqttClientInterface> create_default_client_unique(
    const std::string& broker_address, const std::string& client_id);

}  // namespace kestrun::transport
