/*
 * Makes the default Paho-backed clients and gives other implementations of the interface fallbacks
 * for what only PahoClient does: confirming a send and treating post-only handlers specially.
 */
#include "kestrun/transport/mqtt_client.hpp"

#include <utility>

#include "paho_client.hpp"

namespace kestrun::transport {

MqttClientInterface::~MqttClientInterface() = default;

bool MqttClientInterface::publish_and_wait_sent(const std::string& topic, const std::string& message, int qos,
                                                bool retain, std::chrono::milliseconds) {
  publish(topic, message, qos, retain);
  // The time limit is ignored and nothing is waited for, so false means "not confirmed as sent",
  // while a failed publish leaves as its exception.
  return false;
}

void subscribe_post_only(MqttClientInterface& client, const std::string& topic,
                         MqttClientInterface::MessageHandler handler, int qos) {
  // The pointer cast yields null for another implementation, which then gets an ordinary
  // subscription without the post-only mark.
  if (auto* paho = dynamic_cast<PahoClient*>(&client)) {
    paho->subscribe_post_only(topic, std::move(handler), qos);
  } else {
    client.subscribe(topic, std::move(handler), qos);
  }
}

std::shared_ptr<MqttClientInterface> create_default_client_shared(const std::string& broker_address,
                                                                  const std::string& client_id) {
  return std::make_shared<PahoClient>(broker_address, client_id);
}

std::unique_ptr<MqttClientInterface> create_default_client_unique(const std::string& broker_address,
                                                                  const std::string& client_id) {
  return std::make_unique<PahoClient>(broker_address, client_id);
}

}  // namespace kestrun::transport
