#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kestrun/testing/broker.hpp"
#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::transport {
namespace {

using kestrun::testing::shared_broker;

// The variables of the secured connection are cleared before and after each test.
class SecuredConnect : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : {"KESTRUN_MQTT_CA_FILE", "KESTRUN_MQTT_CERT_FILE", "KESTRUN_MQTT_KEY_FILE",
                             "KESTRUN_MQTT_USERNAME", "KESTRUN_MQTT_PASSWORD"})
      ::unsetenv(name);
  }

  // The text of the error connect() throws, or a note that it connected.
  static std::string connect_error(MqttClientInterface& client) {
    try {
      client.connect();
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(client.connected());
      return error.what();
    }
    return "connected";
  }
};

// (The Python tests run these against brokers that speak TLS and require a login.)
TEST_F(SecuredConnect, ATlsAddressAtAPlainPortFailsNamingTheHandshakeAndThePlainOneStillWorks) {
  const std::string port = std::to_string(shared_broker().port());
  auto tls = create_default_client_unique("mqtts://user:hidden-password@127.0.0.1:" + port, "tls-at-plain");
  const std::string text = connect_error(*tls);
  EXPECT_NE(text.find("the TLS handshake failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden-password"), std::string::npos) << text;

  auto plain = create_default_client_unique("tcp://127.0.0.1:" + port, "plain-after-tls");
  EXPECT_EQ(connect_error(*plain), "connected");
}

TEST_F(SecuredConnect, AnUnusableFileIsNamedAndTheSameClientConnectsOnceItIsMended) {
  auto client = create_default_client_unique("tcp://127.0.0.1:" + std::to_string(shared_broker().port()),
                                             "mended-login");
  ::setenv("KESTRUN_MQTT_PASSWORD", "hidden-password", 1);
  std::string text = connect_error(*client);
  EXPECT_NE(text.find("KESTRUN_MQTT_USERNAME is not"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden-password"), std::string::npos) << text;

  ::setenv("KESTRUN_MQTT_USERNAME", "anyone", 1);  // the shared broker takes any login
  auto tls = create_default_client_unique("mqtts://127.0.0.1:1", "missing-ca");
  ::setenv("KESTRUN_MQTT_CA_FILE", "/nonexistent/ca.pem", 1);
  text = connect_error(*tls);
  EXPECT_NE(text.find("KESTRUN_MQTT_CA_FILE names '/nonexistent/ca.pem', which cannot be read"),
            std::string::npos)
      << text;

  EXPECT_EQ(connect_error(*client), "connected");
  client->disconnect();
}

}  // namespace
}  // namespace kestrun::transport
