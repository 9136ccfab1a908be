// The load of the fleet benchmark: pre-encoded States of many vehicles, published round robin
// at a steady rate (or as fast as the connection takes them) over a bare Paho C client, so that
// the load costs the same whoever listens.
//
// Usage: kestrun_state_load ADDRESS VEHICLES RATE SECONDS   (RATE 0: as fast as possible)
//        kestrun_state_load --sample                        (one State on stdout, to check)
// Prints "<published> <seconds>" when done.

#include <MQTTClient.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fleet_states.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kestrun::bench::FleetStateText;

int fail(const char* what) {
  std::fprintf(stderr, "state load: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--sample") {
    FleetStateText sample(0);
    sample.stamp_header_id(1);
    std::puts(sample.text().c_str());
    return 0;
  }
  if (argc != 5 && argc != 6) return fail("usage: kestrun_state_load ADDRESS VEHICLES RATE SECONDS [FIRST_HEADER_ID]");
  const int vehicles = std::atoi(argv[2]);
  const double rate = std::atof(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (vehicles < 1 || rate < 0 || seconds <= 0) return fail("VEHICLES >= 1, RATE >= 0, SECONDS > 0");

  std::vector<FleetStateText> texts;
  std::vector<std::string> topics;
  for (int i = 0; i < vehicles; ++i) {
    texts.emplace_back(i);
    topics.push_back(kestrun::bench::fleet_state_topic(i));
  }

  MQTTClient client;
  const std::string id = "state-load-" + std::to_string(::getpid());
  if (MQTTClient_create(&client, argv[1], id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
      MQTTCLIENT_SUCCESS)
    return fail("cannot create the client");
  MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
  options.cleansession = 1;
  if (MQTTClient_connect(client, &options) != MQTTCLIENT_SUCCESS) return fail("cannot connect");

  // Header ids go on from one run of this program to the next, as a vehicle's would: the master
  // drops a State whose id is not newer than the last one of its vehicle, or too far ahead of it.
  // The caller passes the id this run starts at; the run prints the one the next starts at.
  std::uint32_t header_id = argc == 6 ? static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 1;
  std::int64_t published = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (auto now = start; now < end; now = Clock::now()) {
    // Everything due by now; a steady rate is kept in 1 ms steps.
    const std::int64_t due = rate > 0 ? static_cast<std::int64_t>(std::chrono::duration<double>(now - start).count() * rate) + 1
                                      : published + 64;
    for (; published < due; ++published) {
      const int vehicle = static_cast<int>(published % vehicles);
      if (vehicle == 0 && published > 0) ++header_id;
      FleetStateText& text = texts[vehicle];
      text.stamp_header_id(header_id);
      if (MQTTClient_publish(client, topics[vehicle].c_str(), static_cast<int>(text.text().size()),
                             text.text().data(), 0, 0, nullptr) != MQTTCLIENT_SUCCESS)
        return fail("publish failed");
    }
    if (rate > 0) std::this_thread::sleep_until(now + std::chrono::milliseconds(1));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  MQTTClient_disconnect(client, 2000);
  MQTTClient_destroy(&client);
  std::printf("%lld %.6f %u\n", static_cast<long long>(published), elapsed, header_id + 1);
  return 0;
}
