#pragma once
// The vehicle's end of VDA 5050 over MQTT: one vehicle identity on one MQTT client.
//
// Topics are "<interface>/v<major>/<manufacturer>/<serialNumber>/<topic>", for example
// "uagv/v2/acme/agv-7/state". The adapter subscribes to the vehicle's "order" and
// "instantActions" topics and publishes its "state", "visualization", "connection" and
// "factsheet" messages, each with a filled header: a headerId counting up per topic from 0, the
// current time, version "2.0.0", the manufacturer and the serial number.
//
// Ownership: the adapter keeps its own reference to the client; it sets the client's will and
// connection callbacks, so one client serves one adapter.
//
// Threading: every operation may be called from any thread. Received messages are decoded and
// handed to the handlers on the client's dispatcher thread; a handler should only queue the
// message to its own worker. Handlers are kept as shared, immutable slots: replacing one never
// destroys the old one under a lock of the adapter, and the adapter never calls a handler under
// one. Publishing takes a per-topic send lock so that header ids leave in the order they were
// counted; it never waits for a handler.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestrun/execution/export.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "kestrun/types/action.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::execution {

// "<interface>/v<major>/<manufacturer>/<serialNumber>", the major being `version` up to its
// first point ("2.0.0" gives "v2"). Throws std::invalid_argument naming the part when any part
// (or the major) is empty or holds '/', '+', '#' or NUL: such a name would address other vehicles.
KESTRUN_EXECUTION_API std::string topic_base(const std::string& interface_name, const std::string& version,
                                             const std::string& manufacturer,
                                             const std::string& serial_number);

// A message on the "order" or "instantActions" topic that did not decode. What could be read of
// its header and order id is kept so that the fault report can name the message. A text over
// types::max_message_bytes or nested deeper than types::max_message_depth is refused before a
// tree is built (kestrun/types/message_text.hpp), and then nothing of it is read.
struct DecodeFailure {
  std::string topic;                       // the full topic it arrived on
  std::string message_type;                // "order" or "instantActions"
  std::string reason;                      // the decoder's own text
  std::optional<std::uint32_t> header_id;  // when the payload is an object holding a valid one
  std::optional<std::string> order_id;     // likewise
};

class KESTRUN_EXECUTION_API ProtocolAdapter : public std::enable_shared_from_this<ProtocolAdapter> {
 public:
  using OrderHandler = std::function<void(types::Order)>;
  using InstantActionsHandler = std::function<void(types::InstantActions)>;
  using DecodeFailureHandler = std::function<void(DecodeFailure)>;
  using ReconnectHandler = std::function<void()>;

  // Throws std::invalid_argument for a null client and for an identity topic_base refuses.
  static std::shared_ptr<ProtocolAdapter> make(std::shared_ptr<transport::MqttClientInterface> client,
                                               const std::string& interface_name, const std::string& version,
                                               const std::string& manufacturer,
                                               const std::string& serial_number);

  ProtocolAdapter(const ProtocolAdapter&) = delete;
  ProtocolAdapter& operator=(const ProtocolAdapter&) = delete;
  ~ProtocolAdapter();

  // Sets the will (connection CONNECTIONBROKEN, retained), connects, subscribes to "order" and
  // "instantActions" and publishes connection ONLINE, retained. After the client reconnects by
  // itself, ONLINE is published again. Throws what the client throws when the broker is down.
  void connect();
  // Publishes connection OFFLINE, retained, when connected, and disconnects the client, which also
  // ends its reconnecting while the connection is down.
  void disconnect();
  bool connected() const;

  // Handlers for decoded messages and for messages that do not decode; a null handler drops
  // them. Called on the client's dispatcher thread.
  void on_order(OrderHandler handler);
  void on_instant_actions(InstantActionsHandler handler);
  void on_decode_failure(DecodeFailureHandler handler);
  // Called after the client reconnected by itself and ONLINE went out again, on the client's
  // thread: what was published meanwhile is lost, so the vehicle's State is owed.
  void on_reconnected(ReconnectHandler handler);

  // Fill the header and publish (QoS 0; the factsheet QoS 1 and retained). Throw
  // std::runtime_error when the client is disconnected or the message does not encode.
  void publish_state(types::State state);
  // As publish_state, then waits up to `limit` until the client has written it to the connection
  // (MqttClientInterface::publish_and_wait_sent): a State that must leave before the caller runs
  // a handler that may keep its core busy. True when it was written within `limit`.
  bool publish_state_and_wait_sent(types::State state, std::chrono::milliseconds limit);
  void publish_visualization(types::Visualization visualization);
  void publish_factsheet(types::Factsheet factsheet);

  const std::string& interface_name() const noexcept { return interface_name_; }
  const std::string& version() const noexcept { return version_; }
  const std::string& manufacturer() const noexcept { return manufacturer_; }
  const std::string& serial_number() const noexcept { return serial_number_; }
  // "<interface>/v<major>/<manufacturer>/<serialNumber>"
  const std::string& topic_base() const noexcept { return topic_base_; }
  // The full topic of one message type, such as "state".
  std::string topic(const std::string& message_type) const { return topic_base_ + "/" + message_type; }

 private:
  struct Slots;
  struct Channel;

  ProtocolAdapter(std::shared_ptr<transport::MqttClientInterface> client, std::string interface_name,
                  std::string version, std::string manufacturer, std::string serial_number,
                  std::string topic_base);

  types::Header next_header(Channel& channel);
  void publish_connection(types::ConnectionState state);
  void receive(const std::string& message_type, const std::string& topic, const std::string& payload);

  std::shared_ptr<transport::MqttClientInterface> client_;
  const std::string interface_name_, version_, manufacturer_, serial_number_, topic_base_;
  std::unique_ptr<Slots> slots_;
  std::unique_ptr<Channel> state_channel_, visualization_channel_, connection_channel_, factsheet_channel_;
  std::atomic<bool> connection_lost_{false};
  std::mutex lifecycle_mutex_;  // orders connect and disconnect; held only by their callers
};

}  // namespace kestrun::execution
