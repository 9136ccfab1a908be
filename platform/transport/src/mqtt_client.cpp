#include "kestrun/transport/mqtt_client.hpp"

#include "paho_client.hpp"

namespace kestrun::transport {

MqttClientInterface::~MqttClientInterface() = default;

bool MqttClientInterface::publish_and_wait_sent(const std::string& topic, const std::string& message, int qos,
                                                bool retain, std::chrono::milliseconds) {
  publish(topic, message, qos, retain);
  return false;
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
