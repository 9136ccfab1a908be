// A vehicle whose first navigation blocks until a line arrives on stdin (later ones answer at
// once), for the memory bound test, which floods it from another process:
//   kestrun_client_flooded_vehicle <broker address> <serial number>
// Prints on stdout "ready" once online, "navigating <nodeId>" for each navigation and "marker"
// for each message on "<base>/marker", which the client's dispatcher hands over behind every
// message that arrived before it.

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kestrun/client/adapter/adapter.hpp"
#include "kestrun/execution/protocol_adapter.hpp"
#include "kestrun/transport/mqtt_client.hpp"

namespace {

std::mutex mutex;
std::condition_variable changed;
bool released = false;

void say(const std::string& line) {
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <broker address> <serial number>\n", argv[0]);
    return 2;
  }
  using namespace kestrun;
  try {
    auto client = transport::create_default_client_shared(argv[1], std::string(argv[2]) + "-vehicle");
    auto protocol = execution::ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", argv[2]);
    auto vehicle = client::adapter::Adapter::make(protocol);
    vehicle->on_navigate([](client::adapter::NodeRequest node, std::optional<client::adapter::EdgeRequest>,
                            std::shared_ptr<client::adapter::OrderExecution> execution) {
      say("navigating " + node.node_id());
      std::unique_lock lock(mutex);
      changed.wait(lock, [] { return released; });
      lock.unlock();
      execution->report_success();
    });
    vehicle->start();
    client->subscribe(protocol->topic("marker"), [](const std::string&, const std::string&) { say("marker"); }, 0);
    say("ready");
    std::string line;
    std::getline(std::cin, line);  // "release", or the end of input
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    std::getline(std::cin, line);  // the end: the test closes stdin
    vehicle->stop();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
