#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "broker_address.hpp"
#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::transport {
namespace {

struct AddressCase {
  const char* given;
  const char* uri;
};

TEST(BrokerAddress, AcceptedFormsBecomeTcpUris) {
  const AddressCase cases[] = {
      {"tcp://127.0.0.1:1884", "tcp://127.0.0.1:1884"},
      {"mqtt://broker.local:8883", "tcp://broker.local:8883"},
      {"localhost:1", "tcp://localhost:1"},
      {"10.0.0.7:65535", "tcp://10.0.0.7:65535"},
      {"localhost", "tcp://localhost:1883"},
      {"my-broker_2", "tcp://my-broker_2:1883"},
  };
  for (const auto& [given, uri] : cases) EXPECT_EQ(server_uri(given), uri) << given;
}

TEST(BrokerAddress, AnythingElseThrowsNamingTheAddress) {
  const char* rejected[] = {
      "",           "tcp://",          "tcp://host",       "mqtt://host", "tcp://:1883", "host:",
      ":1883",      "host:0",          "host:65536",       "host:01883",  "host:18x3",   "host:1883:1",
      "ssl://h:1",  "ws://h:80",       "tcp://h:1/path",   "h ost:1883",  "host\n",      "tcp:/host:1",
      "[::1]:1883", "TCP://host:1883", "host:99999999999",
  };
  for (const char* address : rejected) {
    try {
      server_uri(address);
      ADD_FAILURE() << "accepted '" << address << "'";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("'" + std::string(address) + "'"), std::string::npos)
          << error.what();
    }
  }
}

TEST(BrokerAddress, FactoriesRejectABadAddressBeforeMakingAClient) {
  EXPECT_THROW(create_default_client_shared("udp://h:1", "id"), std::invalid_argument);
  EXPECT_THROW(create_default_client_unique("h:port", "id"), std::invalid_argument);
}

}  // namespace
}  // namespace kestrun::transport
