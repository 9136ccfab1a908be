// The master side of the fleet benchmark without Python: a VDA5050Master with a C++ on_state that
// counts, to tell the library's own cost from that of the Python handler (bench/fleet_master.py).
//
// Usage: kestrun_fleet_master ADDRESS VEHICLES
// Same protocol as kestrun_bare_subscriber: "ready", then "<count> <first_ns> <last_ns>" per line.

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <kestrun/master/vda5050_master.hpp>
#include <kestrun/transport/mqtt_client.hpp>
#include <string>

#include "fleet_states.hpp"

namespace {

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrun_fleet_master ADDRESS VEHICLES\n");
    return 2;
  }
  const int vehicles = std::atoi(argv[2]);
  std::atomic<long long> count{0}, first{0}, last{0};
  auto client = kestrun::transport::create_default_client_shared(argv[1], "fleet-master-cpp-" + std::to_string(now_ns()));
  auto master = kestrun::master::VDA5050Master::make(client);
  master->on_state([&](const std::string&, const kestrun::types::State&) {
    const long long now = now_ns();
    if (count.fetch_add(1) == 0) first = now;
    last = now;
  });
  master->connect();
  for (int i = 0; i < vehicles; ++i) master->onboard_agv("acme", kestrun::bench::fleet_serial(i), 10, true);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::printf("%lld %lld %lld\n", count.load(), first.load(), last.load());
    std::fflush(stdout);
  }
  master->disconnect();
  return 0;
}
