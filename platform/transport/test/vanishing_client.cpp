// Connects with a will and ends the process without disconnecting, as a vehicle that loses power:
//   kestrun_transport_vanishing_client <broker address> <client id> <will topic> <will message> [retain]
// Exit status 0 once connected, 1 when the connection failed.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "kestrun/transport/mqtt_client.hpp"

int main(int argc, char** argv) {
  const bool retain = argc == 6 && std::string(argv[5]) == "retain";
  if (argc != 5 && !retain) {
    std::fprintf(stderr, "usage: %s <broker address> <client id> <will topic> <will message> [retain]\n",
                 argv[0]);
    return 2;
  }
  try {
    auto client = kestrun::transport::create_default_client_unique(argv[1], argv[2]);
    client->set_will(argv[3], argv[4], 1, retain);
    client->connect();
    // No disconnect and no destructor: the socket just closes with the process.
    std::fflush(nullptr);
    std::_Exit(0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
