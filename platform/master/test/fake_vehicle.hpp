#pragma once
// A vehicle played by a bare default client: it publishes the Connection, Factsheet and State
// messages a test writes by hand and records the orders and instant actions it receives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrun/transport/mqtt_client.hpp"
#include "kestrun/types/action.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"

namespace kestrun::master::test {

class FakeVehicle {
 public:
  FakeVehicle(const std::string& broker_address, std::string manufacturer, std::string serial_number);
  // Speaks through `client`, which is connected and stays so: a vehicle on the master's own
  // client reconnects together with the master.
  FakeVehicle(std::shared_ptr<transport::MqttClientInterface> client, std::string manufacturer,
              std::string serial_number);
  ~FakeVehicle();

  const std::string& manufacturer() const { return manufacturer_; }
  const std::string& serial_number() const { return serial_number_; }

  // Retained, as vehicles publish it.
  void connection(types::ConnectionState state);
  void factsheet(types::Factsheet sheet);
  // Fills the header and publishes; returns the header id it got.
  std::uint32_t state(types::State state);
  // Any text on one of the vehicle's topics ("state", ...).
  void publish_raw(const std::string& topic, const std::string& payload);
  // A header as this vehicle stamps its messages, for messages a test forges.
  types::Header header(std::uint32_t id) const;

  std::vector<types::Order> orders() const;
  std::vector<types::InstantActions> instant_actions() const;
  std::size_t order_count() const;
  std::size_t instant_actions_count() const;

 private:
  void stamp(types::Header& header, std::uint32_t id) const;

  std::string manufacturer_;
  std::string serial_number_;
  std::string base_;
  void listen();

  std::shared_ptr<transport::MqttClientInterface> client_;
  bool owns_connection_ = true;
  std::uint32_t state_id_ = 0;
  std::uint32_t connection_id_ = 0;

  // What arrived, shared with the client's handlers: the client may still run one after this
  // vehicle is gone.
  struct Received {
    std::mutex mutex;
    std::vector<types::Order> orders;
    std::vector<types::InstantActions> instant_actions;
  };
  std::shared_ptr<Received> received_ = std::make_shared<Received>();
};

}  // namespace kestrun::master::test
