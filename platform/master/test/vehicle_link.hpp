#pragma once
// The MQTT client of a test's real vehicle, which the test can make lose the next order on the
// way in, or hold back as if the vehicle were still away: it hears and says nothing, and a
// reconnection of its client is kept from it until the test lets it go, so that the vehicle
// returns after the master.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "kestrun/testing/forwarding_client.hpp"
#include "kestrun/types/constants.hpp"

namespace kestrun::master::test {

class VehicleLink : public kestrun::testing::ForwardingClient {
 public:
  using ForwardingClient::ForwardingClient;

  // The next order that reaches the client is lost before the vehicle sees it.
  void lose_next_order() {
    std::lock_guard lock(shared_->mutex);
    shared_->lose_next_order = true;
  }

  void hold() {
    std::lock_guard lock(shared_->mutex);
    shared_->held = true;
  }

  // Lets the vehicle go; a reconnection it missed is announced to it now.
  void release() {
    std::optional<std::string> missed;
    ConnectionHandler announce;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->held = false;
      missed = std::exchange(shared_->missed_connect, std::nullopt);
      announce = shared_->on_connected;
    }
    if (missed && announce) announce(*missed);
  }

  bool connected() override { return !is_held() && ForwardingClient::connected(); }

  void publish(const std::string& topic, const std::string& message, int qos, bool retain) override {
    if (is_held()) throw std::runtime_error("the vehicle is held back");
    ForwardingClient::publish(topic, message, qos, retain);
  }

  void subscribe(const std::string& topic, MessageHandler handler, int qos) override {
    ForwardingClient::subscribe(
        topic,
        [shared = shared_, handler = std::move(handler)](const std::string& on, const std::string& payload) {
          {
            std::lock_guard lock(shared->mutex);
            if (shared->held) return;
            if (shared->lose_next_order && on.ends_with("/" + types::topic_order)) {
              shared->lose_next_order = false;
              return;
            }
          }
          handler(on, payload);
        },
        qos);
  }

  void set_connected_callback(ConnectionHandler handler) override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->on_connected = handler;
    }
    ForwardingClient::set_connected_callback([shared = shared_, handler](const std::string& cause) {
      {
        std::lock_guard lock(shared->mutex);
        if (shared->held) {
          shared->missed_connect = cause;
          return;
        }
      }
      handler(cause);
    });
  }

 private:
  bool is_held() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->held;
  }

  // Shared with the handlers given to the client, which may outlive this object by a call.
  struct Shared {
    std::mutex mutex;
    bool lose_next_order = false;
    bool held = false;
    std::optional<std::string> missed_connect;
    ConnectionHandler on_connected;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kestrun::master::test
