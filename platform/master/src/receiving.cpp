// Vehicle messages arrive on the transport's thread: each is decoded there and posted to the
// event thread, which does everything else. A message that does not decode is reported and
// dropped.

#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include <kestrun/types/constants.hpp>

#include "master_core.hpp"

namespace kestrun::master::detail {

namespace {

template <class Message>
Message decode(const std::string& payload) {
  Message message{};
  types::from_json(nlohmann::json::parse(payload), message);
  return message;
}

// Builds the item posted for one message of a vehicle.
struct Receiver {
  std::weak_ptr<MasterCore> core;
  std::weak_ptr<AGV> agv;

  template <class MakeItem>
  void operator()(const std::string& kind, const std::string& payload, MakeItem make_item) const {
    const auto master = core.lock();
    const auto vehicle = agv.lock();
    if (!master || !vehicle) return;
    try {
      master->post(make_item(vehicle, payload));
    } catch (const std::exception& e) {
      report("dropped a " + kind + " message of " + vehicle->get_agv_id(), e.what());
    }
  }
};

}  // namespace

void MasterCore::subscribe(const std::shared_ptr<AGV>& agv) {
  VehicleBook& book = book_of(*agv);
  const Receiver receive{weak_from_this(), agv};
  const std::string& base = book.topic_base;
  mqtt->subscribe(
      base + "/" + types::topic_state,
      [receive](const std::string&, const std::string& payload) {
        receive("state", payload, [](std::shared_ptr<AGV> vehicle, const std::string& text) {
          return Inbound{StateArrived{std::move(vehicle), std::make_shared<const types::State>(decode<types::State>(text))}};
        });
      },
      0);
  mqtt->subscribe(
      base + "/" + types::topic_connection,
      [receive](const std::string&, const std::string& payload) {
        receive("connection", payload, [](std::shared_ptr<AGV> vehicle, const std::string& text) {
          return Inbound{ConnectionArrived{std::move(vehicle), decode<types::Connection>(text)}};
        });
      },
      1);
  mqtt->subscribe(
      base + "/" + types::topic_factsheet,
      [receive](const std::string&, const std::string& payload) {
        receive("factsheet", payload, [](std::shared_ptr<AGV> vehicle, const std::string& text) {
          return Inbound{FactsheetArrived{std::move(vehicle),
                                          std::make_shared<const types::Factsheet>(decode<types::Factsheet>(text))}};
        });
      },
      0);
  mqtt->subscribe(
      base + "/" + types::topic_visualization,
      [receive](const std::string&, const std::string& payload) {
        receive("visualization", payload, [](std::shared_ptr<AGV> vehicle, const std::string& text) {
          return Inbound{VisualizationArrived{std::move(vehicle), decode<types::Visualization>(text)}};
        });
      },
      0);
  std::lock_guard lock(book.mutex);
  book.subscribed = true;
}

void MasterCore::unsubscribe(const AGV& agv) {
  VehicleBook& book = book_of(agv);
  {
    std::lock_guard lock(book.mutex);
    if (!book.subscribed) return;
    book.subscribed = false;
  }
  for (const auto* topic : {&types::topic_state, &types::topic_connection, &types::topic_factsheet,
                            &types::topic_visualization}) {
    mqtt->unsubscribe(book.topic_base + "/" + *topic);
  }
}

bool MasterCore::post(Inbound item) {
  std::shared_ptr<Inbox> target;
  {
    std::lock_guard lock(inbox_mutex);
    target = inbox;
  }
  return target && target->post(std::move(item));
}

void MasterCore::broker_lost() {
  if (!session_active) return;
  broker_up = false;
  {
    std::lock_guard status(status_mutex);
    lost_since_connected = true;
    last_disconnect_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  post(BrokerLost{});
}

void MasterCore::broker_connected() {
  if (!session_active) return;
  bool regained;
  {
    std::lock_guard status(status_mutex);
    regained = lost_since_connected;
    if (regained) {
      lost_since_connected = false;
      ++reconnect_count;
    }
  }
  broker_up = true;
  if (regained) post(BrokerRegained{});
}

}  // namespace kestrun::master::detail
