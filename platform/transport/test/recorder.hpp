#pragma once
// Collects what handlers receive on the dispatcher thread, for the test thread to await.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::transport::test {

class Recorder {
 public:
  using Message = std::pair<std::string, std::string>;

  MqttClientInterface::MessageHandler messages() {
    return [this](const std::string& topic, const std::string& payload) { add(topic, payload); };
  }
  MqttClientInterface::ConnectionHandler causes() {
    return [this](const std::string& cause) { add(cause, {}); };
  }

  void add(const std::string& first, const std::string& second) {
    std::lock_guard lock(mutex_);
    received_.emplace_back(first, second);
  }
  std::vector<Message> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Message> received_;
};

}  // namespace kestrun::transport::test
