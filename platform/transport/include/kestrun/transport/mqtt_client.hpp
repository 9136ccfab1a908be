#pragma once
// The MQTT client that the fleet-control libraries talk through, and the factories of the default
// client (Paho MQTT C++).
//
// Ownership: a client is shared by whoever holds it (a master control, a vehicle adapter, Python).
// The default client:
// - connects with a clean session, no persistence and automatic reconnection (paced across the
//   process: the first attempt within 0.5 s of a loss, then every 0.5 to 1 s);
//   subscriptions are recorded and sent again on every reconnection, before the connected callback
//   runs; the will set before connect() goes with the connection;
// - runs every message and connection handler on one dispatcher thread of its own, in arrival
//   order; its library threads only queue (or run a post-only handler, see subscribe_post_only,
//   which only queues too). A handler may call its own client (publish, subscribe)
//   but should reach it through a weak_ptr: it may still run while the client is destroyed;
// - reports an exception leaving a handler as one line on stderr and loses only that message;
// - never waits for a handler: destroying the client (even from a thread holding the Python
//   interpreter lock that a handler waits for) stops the dispatcher without joining it.
// Its operations may be called from any thread.

#include <chrono>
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

  // Connects with the will set before and returns once the recorded subscriptions are in place
  // (at most about 6 s); throws std::runtime_error with the reason when the broker cannot be
  // reached. Does nothing when connected already.
  virtual void connect() = 0;
  // Ends the connection (bounded, about 2 s) and any automatic reconnection; messages in flight
  // are completed first. Quiet when not connected.
  virtual void disconnect() = 0;
  virtual bool connected() = 0;
  // Never blocks. Throws std::runtime_error while disconnected (a message is never dropped
  // silently) and std::invalid_argument for a topic with a wildcard or a QoS other than 0, 1, 2.
  virtual void publish(const std::string& topic, const std::string& message, int qos, bool retain) = 0;
  // As publish(), then waits up to `limit` until the client has written the message to its
  // connection (QoS 0) or the broker has taken it (QoS 1, 2), so that it leaves ahead of whatever
  // the caller does next. True when that happened within `limit`; false after `limit`, or when the
  // client cannot tell (the default publishes and returns false at once).
  virtual bool publish_and_wait_sent(const std::string& topic, const std::string& message, int qos, bool retain,
                                     std::chrono::milliseconds limit);
  // `topic` is an MQTT filter (`+`, `#`); every handler whose filter matches gets the message, and
  // subscribing a filter again replaces its handler. Throws std::invalid_argument for a malformed
  // filter, an empty handler or a bad QoS, std::runtime_error when the broker refuses.
  virtual void subscribe(const std::string& topic, MessageHandler handler, int qos) = 0;
  virtual void unsubscribe(const std::string& topic) = 0;
  // Applies from the next connect().
  virtual void set_will(const std::string& topic, const std::string& message, int qos, bool retain) = 0;
  // Handlers get a cause text. Clients without connection events may leave these as they are:
  // the handler is discarded.
  virtual void set_connection_lost_callback(ConnectionHandler) {}
  virtual void set_connected_callback(ConnectionHandler) {}
};

// Subscribes like client.subscribe() for a handler that is post-only: it only hands the message
// on to a queue of its own, never waits (it takes no lock held for longer than a moment), throws
// nothing, and neither holds nor frees anything that needs the Python interpreter lock (no Python
// callable, no last reference to an object whose end takes it or waits). The default client may
// then run it on Paho's receiving thread, when its dispatcher has nothing queued or under way,
// instead of waking the dispatcher for the message; the order of events stays as the dispatcher
// keeps it, and the handler never runs on two threads at once. Every other client subscribes it
// as usual. For the libraries' own subscriptions, not for user code.
KESTRUN_TRANSPORT_API void subscribe_post_only(MqttClientInterface& client, const std::string& topic,
                                               MqttClientInterface::MessageHandler handler, int qos);

// The default client for `broker_address` ("tcp://host:port", "mqtt://host:port", "host:port" or
// "host", port 1883); throws std::invalid_argument naming any other address. Connects nothing.
KESTRUN_TRANSPORT_API std::shared_ptr<MqttClientInterface> create_default_client_shared(
    const std::string& broker_address, const std::string& client_id);
KESTRUN_TRANSPORT_API std::unique_ptr<MqttClientInterface> create_default_client_unique(
    const std::string& broker_address, const std::string& client_id);

}  // namespace kestrun::transport
