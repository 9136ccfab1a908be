// The vehicle's end of the MQTT traffic: headers, connection messages, decoding of what arrives.

#include "kestrun/execution/protocol_adapter.hpp"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "kestrun/types/connection.hpp"
#include "kestrun/types/constants.hpp"
#include "kestrun/types/message_text.hpp"

namespace kestrun::execution {

using json = nlohmann::json;

namespace {

constexpr int kQosOnce = 0;
constexpr int kQosAtLeastOnce = 1;

// Swaps `slot` for `handler` under `mutex`; the replaced handler dies after unlocking, on the
// caller's thread.
template <class F>
void replace_slot(std::mutex& mutex, std::shared_ptr<const F>& slot, F handler) {
  std::shared_ptr<const F> fresh;
  if (handler) fresh = std::make_shared<const F>(std::move(handler));
  std::unique_lock lock(mutex);
  slot.swap(fresh);
  lock.unlock();
}

template <class F>
std::shared_ptr<const F> read_slot(std::mutex& mutex, const std::shared_ptr<const F>& slot) {
  std::lock_guard lock(mutex);
  return slot;
}

// Reads what the fault report can name of a message that did not decode.
void salvage_identity(const json& document, DecodeFailure& failure) {
  if (!document.is_object()) return;
  if (const auto it = document.find("headerId");
      it != document.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= UINT32_MAX) {
    failure.header_id = it->get<std::uint32_t>();
  }
  if (const auto it = document.find("orderId"); it != document.end() && it->is_string()) {
    failure.order_id = it->get<std::string>();
  }
}

}  // namespace

struct ProtocolAdapter::Slots {
  std::mutex mutex;
  std::shared_ptr<const OrderHandler> order;
  std::shared_ptr<const InstantActionsHandler> instant_actions;
  std::shared_ptr<const DecodeFailureHandler> decode_failure;
  std::shared_ptr<const ReconnectHandler> reconnected;
};

// One topic the adapter publishes on, with its header counter.
struct ProtocolAdapter::Channel {
  explicit Channel(std::string full_topic) : topic(std::move(full_topic)) {}
  const std::string topic;
  std::mutex send_mutex;  // header id and publish together, so ids leave in order
  std::uint32_t next_header_id = 0;
};

std::shared_ptr<ProtocolAdapter> ProtocolAdapter::make(std::shared_ptr<transport::MqttClientInterface> client,
                                                       const std::string& interface_name,
                                                       const std::string& version,
                                                       const std::string& manufacturer,
                                                       const std::string& serial_number) {
  if (!client) throw std::invalid_argument("ProtocolAdapter::make: the MQTT client is null");
  std::string base = execution::topic_base(interface_name, version, manufacturer, serial_number);
  return std::shared_ptr<ProtocolAdapter>(new ProtocolAdapter(std::move(client), interface_name, version,
                                                              manufacturer, serial_number, std::move(base)));
}

ProtocolAdapter::ProtocolAdapter(std::shared_ptr<transport::MqttClientInterface> client,
                                 std::string interface_name, std::string version, std::string manufacturer,
                                 std::string serial_number, std::string topic_base)
    : client_(std::move(client)),
      interface_name_(std::move(interface_name)),
      version_(std::move(version)),
      manufacturer_(std::move(manufacturer)),
      serial_number_(std::move(serial_number)),
      topic_base_(std::move(topic_base)),
      slots_(std::make_unique<Slots>()),
      state_channel_(std::make_unique<Channel>(topic(types::topic_state))),
      visualization_channel_(std::make_unique<Channel>(topic(types::topic_visualization))),
      connection_channel_(std::make_unique<Channel>(topic(types::topic_connection))),
      factsheet_channel_(std::make_unique<Channel>(topic(types::topic_factsheet))) {}

ProtocolAdapter::~ProtocolAdapter() = default;

types::Header ProtocolAdapter::next_header(Channel& channel) {
  types::Header header;
  header.header_id = channel.next_header_id++;
  header.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  header.version = types::protocol_version;
  header.manufacturer = manufacturer_;
  header.serial_number = serial_number_;
  return header;
}

namespace {

// Encodes `message` under a fresh header of `channel` and publishes it; with `wait_sent`, waits
// that long for the client to write it (true when it did).
template <class Message, class Channel, class MakeHeader>
bool send(transport::MqttClientInterface& client, Channel& channel, Message message, int qos, bool retain,
          MakeHeader make_header, std::optional<std::chrono::milliseconds> wait_sent = std::nullopt) {
  std::lock_guard lock(channel.send_mutex);
  message.header = make_header(channel);
  const std::string text = json(message).dump();
  if (wait_sent) return client.publish_and_wait_sent(channel.topic, text, qos, retain, *wait_sent);
  client.publish(channel.topic, text, qos, retain);
  return false;
}

}  // namespace

void ProtocolAdapter::publish_connection(types::ConnectionState state) {
  types::Connection connection;
  connection.connection_state = state;
  // OFFLINE goes out just before the disconnect, on the same ordered stream: at QoS 1 the
  // disconnect would first wait for its acknowledgement and may give up, leaving the broker to
  // send the will (CONNECTIONBROKEN) instead.
  const int qos = state == types::ConnectionState::OFFLINE ? kQosOnce : kQosAtLeastOnce;
  send(*client_, *connection_channel_, std::move(connection), qos, true,
       [this](Channel& channel) { return next_header(channel); });
}

void ProtocolAdapter::publish_state(types::State state) {
  send(*client_, *state_channel_, std::move(state), kQosOnce, false,
       [this](Channel& channel) { return next_header(channel); });
}

bool ProtocolAdapter::publish_state_and_wait_sent(types::State state, std::chrono::milliseconds limit) {
  return send(
      *client_, *state_channel_, std::move(state), kQosOnce, false,
      [this](Channel& channel) { return next_header(channel); }, limit);
}

void ProtocolAdapter::publish_visualization(types::Visualization visualization) {
  send(*client_, *visualization_channel_, std::move(visualization), kQosOnce, false,
       [this](Channel& channel) { return next_header(channel); });
}

void ProtocolAdapter::publish_factsheet(types::Factsheet factsheet) {
  send(*client_, *factsheet_channel_, std::move(factsheet), kQosAtLeastOnce, true,
       [this](Channel& channel) { return next_header(channel); });
}

void ProtocolAdapter::connect() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  types::Connection will;
  {
    // The will takes its header id now: should the broker send it, no later message repeats it.
    std::lock_guard lock(connection_channel_->send_mutex);
    will.header = next_header(*connection_channel_);
  }
  will.connection_state = types::ConnectionState::CONNECTIONBROKEN;
  client_->set_will(connection_channel_->topic, json(will).dump(), kQosAtLeastOnce, true);

  const std::weak_ptr<ProtocolAdapter> weak = weak_from_this();
  client_->set_connection_lost_callback([weak](const std::string&) {
    if (const auto self = weak.lock()) self->connection_lost_.store(true);
  });
  client_->set_connected_callback([weak](const std::string&) {
    const auto self = weak.lock();
    if (!self || !self->connection_lost_.exchange(false)) return;
    // Back after a loss: the broker has published the will, so say ONLINE again.
    try {
      self->publish_connection(types::ConnectionState::ONLINE);
    } catch (const std::exception&) {
      self->connection_lost_.store(true);  // lost again already; the next reconnect retries
      return;
    }
    if (const auto handler = read_slot(self->slots_->mutex, self->slots_->reconnected)) (*handler)();
  });

  if (!client_->connected()) client_->connect();
  connection_lost_.store(false);
  for (const std::string* type : {&types::topic_order, &types::topic_instant_actions}) {
    const std::string message_type = *type;
    client_->subscribe(
        topic(message_type),
        [weak, message_type](const std::string& topic, const std::string& payload) {
          if (const auto self = weak.lock()) self->receive(message_type, topic, payload);
        },
        kQosOnce);
  }
  publish_connection(types::ConnectionState::ONLINE);
}

void ProtocolAdapter::disconnect() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (client_->connected()) {
    try {
      publish_connection(types::ConnectionState::OFFLINE);
    } catch (const std::exception&) {
      // The connection dropped meanwhile: the broker publishes the will instead.
    }
  }
  // Also while the connection is down: the client would otherwise go on reconnecting and bring a
  // stopped vehicle back ONLINE. No unsubscribing first: the session is clean, and a disconnect
  // that had to wait for the broker's answers could give up and drop the connection, making the
  // broker send the will.
  client_->disconnect();
}

bool ProtocolAdapter::connected() const { return client_->connected(); }

void ProtocolAdapter::on_order(OrderHandler handler) {
  replace_slot(slots_->mutex, slots_->order, std::move(handler));
}

void ProtocolAdapter::on_instant_actions(InstantActionsHandler handler) {
  replace_slot(slots_->mutex, slots_->instant_actions, std::move(handler));
}

void ProtocolAdapter::on_decode_failure(DecodeFailureHandler handler) {
  replace_slot(slots_->mutex, slots_->decode_failure, std::move(handler));
}

void ProtocolAdapter::on_reconnected(ReconnectHandler handler) {
  replace_slot(slots_->mutex, slots_->reconnected, std::move(handler));
}

void ProtocolAdapter::receive(const std::string& message_type, const std::string& topic,
                              const std::string& payload) {
  json document;
  std::optional<types::Order> order;
  std::optional<types::InstantActions> actions;
  DecodeFailure failure{topic, message_type, {}, {}, {}};
  try {
    document = types::parse_message(payload);
    if (message_type == types::topic_order) {
      order = document.get<types::Order>();
    } else {
      actions = document.get<types::InstantActions>();
    }
  } catch (const std::exception& error) {
    failure.reason = error.what();
  }
  if (order) {
    if (const auto handler = read_slot(slots_->mutex, slots_->order)) (*handler)(std::move(*order));
  } else if (actions) {
    if (const auto handler = read_slot(slots_->mutex, slots_->instant_actions))
      (*handler)(std::move(*actions));
  } else {
    salvage_identity(document, failure);
    if (const auto handler = read_slot(slots_->mutex, slots_->decode_failure)) (*handler)(std::move(failure));
  }
}

}  // namespace kestrun::execution
