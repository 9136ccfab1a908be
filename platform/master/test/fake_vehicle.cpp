/*
 * Plays the vehicle's side of the protocol over MQTT, so that tests can drive a master with real
 * messages. Outgoing messages get a header from stamp, are encoded as JSON and go out below the
 * vehicle's base topic; raw payloads skip the first two steps. Incoming orders and instant actions
 * are decoded in the subscription handlers and appended to received_, whose mutex the getters
 * share because the handlers may run on a client thread.
 */
#include "fake_vehicle.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

namespace kestrun::master::test {

namespace {

template <class Message>
std::string encode(const Message& message) {
  nlohmann::json json;
  types::to_json(json, message);
  return json.dump();
}

// Text that is not JSON makes parse throw, and the exception passes on to the caller.
template <class Message>
Message decode(const std::string& text) {
  Message message{};
  types::from_json(nlohmann::json::parse(text), message);
  return message;
}

}  // namespace

// Connects before it subscribes. The client id contains the serial number, and an MQTT broker
// drops an older client when the same id connects again, so vehicles on one broker need distinct
// serial numbers.
FakeVehicle::FakeVehicle(const std::string& broker_address, std::string manufacturer,
                         std::string serial_number)
    : manufacturer_(std::move(manufacturer)),
      serial_number_(std::move(serial_number)),
      base_("uagv/v2/" + manufacturer_ + "/" + serial_number_),
      client_(transport::create_default_client_shared(broker_address, "vehicle-" + serial_number_)) {
  client_->connect();
  listen();
}

// Uses a client the caller connects and disconnects, which several vehicles can share. The
// destructor then leaves both the connection and the subscriptions alone.
FakeVehicle::FakeVehicle(std::shared_ptr<transport::MqttClientInterface> client, std::string manufacturer,
                         std::string serial_number)
    : manufacturer_(std::move(manufacturer)),
      serial_number_(std::move(serial_number)),
      base_("uagv/v2/" + manufacturer_ + "/" + serial_number_),
      client_(std::move(client)),
      owns_connection_(false) {
  listen();
}

// The handlers hold a copy of received_ instead of `this`, so they never touch the vehicle itself.
// With a shared client they stay subscribed after it is destroyed.
void FakeVehicle::listen() {
  client_->subscribe(
      base_ + "/order",
      [received = received_](const std::string&, const std::string& payload) {
        // Decoded before the lock is taken, so a bad payload throws without touching the list and
        // readers wait only for the append.
        auto order = decode<types::Order>(payload);
        std::lock_guard lock(received->mutex);
        received->orders.push_back(std::move(order));
      },
      0);
  client_->subscribe(
      base_ + "/instantActions",
      [received = received_](const std::string&, const std::string& payload) {
        auto actions = decode<types::InstantActions>(payload);
        std::lock_guard lock(received->mutex);
        received->instant_actions.push_back(std::move(actions));
      },
      0);
}

FakeVehicle::~FakeVehicle() {
  if (!owns_connection_) return;
  client_->unsubscribe(base_ + "/order");
  client_->unsubscribe(base_ + "/instantActions");
  client_->disconnect();
}

void FakeVehicle::stamp(types::Header& header, std::uint32_t id) const {
  header.header_id = id;
  header.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  header.version = "2.0.0";
  header.manufacturer = manufacturer_;
  header.serial_number = serial_number_;
}

void FakeVehicle::connection(types::ConnectionState state) {
  types::Connection message;
  stamp(message.header, connection_id_++);
  message.connection_state = state;
  // Retained, unlike the other topics, so a master that subscribes later still learns the last
  // connection state.
  client_->publish(base_ + "/connection", encode(message), 0, true);
}

void FakeVehicle::factsheet(types::Factsheet sheet) {
  stamp(sheet.header, 0);
  client_->publish(base_ + "/factsheet", encode(sheet), 0, false);
}

// Overwrites the header of the given state and returns the id used, so a caller can recognise this
// State later.
std::uint32_t FakeVehicle::state(types::State state) {
  const std::uint32_t id = state_id_++;
  stamp(state.header, id);
  client_->publish(base_ + "/state", encode(state), 0, false);
  return id;
}

// Sends the payload as it is and advances no counter, which allows malformed messages.
void FakeVehicle::publish_raw(const std::string& topic, const std::string& payload) {
  client_->publish(base_ + "/" + topic, payload, 0, false);
}

// Makes a header with the given id without publishing or counting anything.
types::Header FakeVehicle::header(std::uint32_t id) const {
  types::Header made;
  stamp(made, id);
  return made;
}

std::vector<types::Order> FakeVehicle::orders() const {
  std::lock_guard lock(received_->mutex);
  // The copy is made under the lock, so it stays unchanged while more orders arrive.
  return received_->orders;
}

std::vector<types::InstantActions> FakeVehicle::instant_actions() const {
  std::lock_guard lock(received_->mutex);
  return received_->instant_actions;
}

std::size_t FakeVehicle::order_count() const {
  std::lock_guard lock(received_->mutex);
  return received_->orders.size();
}

std::size_t FakeVehicle::instant_actions_count() const {
  std::lock_guard lock(received_->mutex);
  return received_->instant_actions.size();
}

}  // namespace kestrun::master::test
