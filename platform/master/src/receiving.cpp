// Vehicle messages arrive on the transport's thread, which posts their texts to the event thread;
// the event thread does everything else (decoding.hpp says why). So the transport's thread runs
// no handler and takes no lock but the inbox's (it may hold the Python interpreter lock, for a
// client written in Python). The subscriptions are post-only: the default client hands a message
// over on Paho's receiving thread when its dispatcher is idle, one wake-up less per message.

#include <chrono>
#include <exception>

#include "decoding.hpp"
#include "kestrun/types/constants.hpp"
#include "master_core.hpp"

namespace kestrun::master::detail {

namespace {

// A Connection message is short and rare, and no change of state it brings may be dropped: it is
// decoded at once, so that one waiting in the inbox holds its small record rather than a text a
// peer may have made long (see inbox.hpp). One that does not decode waits as text, and the event
// thread reports it. So does one longer than any real Connection: this runs on the transport's
// thread (Paho's, which every client of the process shares), where a peer's long text must not be
// parsed.
void decode_on_arrival(VehicleMessage& message) {
  if (message.text_size() > Inbox::longest_kept_connection) return;
  try {
    decode(message);
  } catch (const std::exception&) {
  }
}

}  // namespace

void MasterCore::subscribe(const std::shared_ptr<AGV>& agv) {
  using Topic = VehicleMessage::Topic;
  VehicleBook& book = book_of(*agv);
  const std::weak_ptr<AGV> weak_agv = agv;
  const auto handler = [&](Topic topic) -> transport::MqttClientInterface::MessageHandler {
    // Post-only: posts to the door, whatever becomes of the master meanwhile, and throws nothing
    // (std::bad_alloc aside, which the transport reports).
    return [door = inbox_door, weak_agv, topic](const std::string&, const std::string& payload) {
      auto vehicle = weak_agv.lock();
      if (!vehicle) return;
      VehicleMessage message{topic, std::move(vehicle), payload};
      if (topic == Topic::Connection) decode_on_arrival(message);
      door->post(std::move(message));
    };
  };
  const std::string& base = book.topic_base;
  transport::MqttClientInterface& client = *mqtt;
  transport::subscribe_post_only(client, base + "/" + types::topic_state, handler(Topic::State), 0);
  transport::subscribe_post_only(client, base + "/" + types::topic_connection, handler(Topic::Connection), 1);
  transport::subscribe_post_only(client, base + "/" + types::topic_factsheet, handler(Topic::Factsheet), 0);
  transport::subscribe_post_only(client, base + "/" + types::topic_visualization, handler(Topic::Visualization),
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

bool MasterCore::post(Inbound item) { return inbox_door->post(std::move(item)); }

void MasterCore::broker_lost() {
  if (!session_active) return;
  broker_up = false;
  {
    std::lock_guard status(status_mutex);
    lost_since_connected = true;
    last_disconnect_at =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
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
