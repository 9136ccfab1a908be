#pragma once
// The messages a test sees on the broker, kept for the test to inspect and, when the test ends,
// checked against the published VDA 5050 schemas (by check_messages.py).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::test {

class MessageLog {
 public:
  using Message = std::pair<std::string, std::string>;  // topic, payload

  transport::MqttClientInterface::MessageHandler recorder() {
    return [this](const std::string& topic, const std::string& payload) {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(topic, payload);
    };
  }

  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // Every payload so far on a topic ending in "/<type>".
  std::vector<std::string> of_type(const std::string& type) const {
    const std::string suffix = "/" + type;
    std::vector<std::string> found;
    std::lock_guard lock(mutex_);
    for (const auto& [topic, payload] : messages_) {
      if (topic.size() >= suffix.size() &&
          topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found.push_back(payload);
      }
    }
    return found;
  }

  // Writes the messages beside the test program and runs the schema check on them.
  void expect_schema_valid() const {
#if defined(KESTRUN_SCHEMA_DIR) && defined(KESTRUN_CHECK_MESSAGES)
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file =
        std::string("vehicle_messages.") + info->test_suite_name() + "." + info->name() + ".txt";
    {
      std::ofstream out(file, std::ios::trunc);
      std::lock_guard lock(mutex_);
      for (const auto& [topic, payload] : messages_) out << topic << '\t' << payload << '\n';
    }
    const std::string command = std::string("/usr/bin/python3 '") + KESTRUN_CHECK_MESSAGES + "' '" +
                                KESTRUN_SCHEMA_DIR + "' '" + file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "messages in " << file << " do not match the schemas";
#endif
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

}  // namespace kestrun::test
