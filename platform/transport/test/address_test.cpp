/*
 * Checks, from tables of inputs, how broker addresses are parsed, masked and refused. The same
 * rules are approached from three sides: the server URI an address becomes, the decoded login
 * fields, and the error text for a bad address. Rows are streamed into the failure messages so
 * that a failing one names itself. No broker is needed, since nothing here connects.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "broker_address.hpp"
#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::transport {
namespace {

struct AddressCase {
  const char* given;
  // The expected text: a server URI in the first tests, the masked address in the masking test.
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

// Unlike the plain schemes, the TLS ones may leave out the port. The last two rows show that a
// login does not reach the URI.
TEST(BrokerAddress, TlsSchemesBecomeSslUrisWithTheirStandardPort) {
  const AddressCase cases[] = {
      {"mqtts://broker.local:8884", "ssl://broker.local:8884"},
      {"ssl://127.0.0.1:1", "ssl://127.0.0.1:1"},
      {"mqtts://broker.local", "ssl://broker.local:8883"},
      {"ssl://localhost", "ssl://localhost:8883"},
      {"mqtt://u:p@h:1883", "tcp://h:1883"},
      {"mqtts://u:p@h", "ssl://h:8883"},
  };
  for (const auto& [given, uri] : cases) EXPECT_EQ(server_uri(given), uri) << given;
}

// No password and an empty one differ: "user@h" gives nullopt, "user:@h" gives "".
struct LoginCase {
  const char* given;
  std::optional<std::string> user_name;
  std::optional<std::string> password;
};

TEST(BrokerAddress, LoginsArePercentDecodedAndSplitAtTheFirstColonAndLastAt) {
  // Splitting comes before decoding, and decoding happens once: "p%40ss%3Aw%2F%25rd" becomes
  // "p@ss:w/%rd", where the decoded "%" starts no new escape. In "user:p@ss:w@h" the first colon
  // and the last "@" leave "p@ss:w" as the password.
  const LoginCase cases[] = {
      {"mqtts://user:secret@h:8883", "user", "secret"},
      {"tcp://user@h:1883", "user", std::nullopt},
      {"tcp://user:@h:1883", "user", ""},
      {"mqtts://us%65r:p%40ss%3Aw%2F%25rd@h", "user", "p@ss:w/%rd"},
      {"mqtts://user:p@ss:w@h", "user", "p@ss:w"},
      {"mqtts://%C3%A9l%C3%A8ve:%7e@h", "\xC3\xA9l\xC3\xA8ve", "~"},
      {"mqtts://h:8883", std::nullopt, std::nullopt},
  };
  for (const auto& [given, user_name, password] : cases) {
    const BrokerAddress address = parse_broker_address(given);
    EXPECT_EQ(address.user_name, user_name) << given;
    EXPECT_EQ(address.password, password) << given;
    EXPECT_EQ(address.server_uri().find('@'), std::string::npos) << given;
  }
}

TEST(BrokerAddress, MaskingHidesOnlyThePassword) {
  const AddressCase cases[] = {
      {"mqtts://user:secret@h:8883", "mqtts://user:***@h:8883"},
      {"mqtts://user:p@ss:w@h", "mqtts://user:***@h"},
      {"tcp://user@h:1", "tcp://user@h:1"},
      {"tcp://h:1", "tcp://h:1"},
      {"h:1883", "h:1883"},
      {"user:secret@h", "user:***@h"},
      {"udp://user:secret@h", "udp://user:***@h"},
      {"u:p://x@h", "u:***@h"},
  };
  for (const auto& [given, masked] : cases) EXPECT_EQ(masked_address(given), masked) << given;
}

TEST(BrokerAddress, ABadAddressWithALoginIsNamedWithoutItsPassword) {
  // Every row carries the word "secret", so one search finds a leak whichever rule refuses the
  // row.
  const char* rejected[] = {
      "mqtts://user:secret@",  "mqtts://user:secret@h:0",   "mqtts://:secret@h",  "mqtts://u:secret%4@h",
      "mqtts://u:secret%zz@h", "mqtts://u:secret%00@h",     "user:secret@h:1883", "udp://user:secret@h:1",
      "tcp://user:secret@h",   "mqtts://user:secret@h:1:2",
  };
  for (const char* address : rejected) {
    try {
      parse_broker_address(address);
      // Does not end the loop, so the remaining rows are still tried.
      ADD_FAILURE() << "accepted " << masked_address(address);
    } catch (const std::invalid_argument& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
      EXPECT_NE(text.find("'" + masked_address(address) + "'"), std::string::npos) << text;
    }
  }
}

TEST(BrokerAddress, AnythingElseThrowsNamingTheAddress) {
  // Ports run from 1 to 65535 without leading zeros, so 0, 65536 and "01883" are refused, and the
  // last row has more digits than 32 bits hold. Schemes are case-sensitive, and a bracketed IPv6
  // host is refused.
  const char* rejected[] = {
      "",           "tcp://",          "tcp://host",       "mqtt://host", "tcp://:1883", "host:",
      ":1883",      "host:0",          "host:65536",       "host:01883",  "host:18x3",   "host:1883:1",
      "ssl://h:",   "ws://h:80",       "tcp://h:1/path",   "h ost:1883",  "host\n",      "tcp:/host:1",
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

// connect() is not called, so the throw must come from the factory itself. One address has a bad
// scheme, the other a bad port.
TEST(BrokerAddress, FactoriesRejectABadAddressBeforeMakingAClient) {
  EXPECT_THROW(create_default_client_shared("udp://h:1", "id"), std::invalid_argument);
  EXPECT_THROW(create_default_client_unique("h:port", "id"), std::invalid_argument);
}

}  // namespace
}  // namespace kestrun::transport
