#pragma once
// A private MQTT broker for tests: Debian's mosquitto on 127.0.0.1, on a free port, with a
// configuration of its own in a temporary folder. No test uses a fixed port or a broker it did
// not start.
//
//   TEST(Transport, RoundTrip) {
//     auto& broker = kestrun::testing::shared_broker();
//     auto client = kestrun::transport::create_default_client_unique(broker.address(), "t1");
//     ...
//     EXPECT_TRUE(kestrun::testing::eventually([&] { return received.load() == 1; }));
//   }
//
// Threads: a Broker is used by one thread at a time (the test's).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace kestrun::testing {

class Broker {
 public:
  // Starts the broker and returns once it answers MQTT connections; throws std::runtime_error
  // (with mosquitto's log) when it cannot be started.
  Broker() : Broker(std::string()) {}
  // The same, with `extra_configuration` (whole lines) added to mosquitto's configuration, for
  // instance "log_type subscribe\n" to find each subscription in log().
  explicit Broker(std::string extra_configuration);
  // Stops the broker and removes its folder.
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  const std::string& address() const { return address_; }  // "tcp://127.0.0.1:<port>"
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

  // Stops the broker and starts it again on the same port; retained messages are lost.
  void restart();
  // Ends the broker (SIGTERM, then SIGKILL after a few seconds); calling it again does nothing.
  void stop();
  // Ends the broker at once (SIGKILL), as a crash would: it sends no wills. restart() brings it back.
  void kill();
  // Freezes (SIGSTOP) and thaws (SIGCONT) the broker: frozen, it keeps its connections open but
  // reads nothing from them. stop() and kill() also end a frozen broker.
  void freeze();
  void thaw();

  // What mosquitto has logged so far, for failure messages.
  std::string log() const;

 private:
  // Starts mosquitto on `port`: true once it accepts connections, false if it exited first.
  bool start(int port);

  std::string extra_configuration_;
  std::string folder_;
  std::string config_path_;
  std::string log_path_;
  std::string address_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// One broker per test program, started on first use and stopped as the program's tests end
// (registered as a GoogleTest environment).
Broker& shared_broker();

// Waits until `condition` holds or `timeout` passes; returns the last result. The default bound is
// generous so that sanitized builds on a loaded two-core machine do not fail on a condition that holds.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kestrun::testing
