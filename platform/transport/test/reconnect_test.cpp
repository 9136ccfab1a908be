#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrun/testing/broker.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "recorder.hpp"
#include "socket_inspection.hpp"

namespace kestrun::transport {
namespace {

using kestrun::testing::eventually;
using test::Recorder;
using namespace std::chrono_literals;

// A broker of its own: restarting the shared one would disturb other tests' clients.
TEST(Reconnect, ClientReconnectsSubscribesAgainAndReportsBothEvents) {
  kestrun::testing::Broker broker;
  auto client = create_default_client_unique(broker.address(), "restart-sub");
  Recorder messages, lost, connected;
  client->set_connection_lost_callback(lost.causes());
  client->set_connected_callback(connected.causes());
  client->subscribe("restart/+/state", messages.messages(), 1);
  client->connect();
  ASSERT_TRUE(eventually([&] { return connected.count() == 1; }));
  EXPECT_EQ(test::nodelay_of_sockets_to(broker.port()), std::vector<bool>{true});

  broker.restart();
  ASSERT_TRUE(eventually([&] { return lost.count() == 1; }));
  // Paho retries every 1 to 2 s.
  ASSERT_TRUE(eventually([&] { return connected.count() == 2 && client->connected(); }));
  EXPECT_FALSE(lost.received()[0].first.empty());
  EXPECT_FALSE(connected.received()[1].first.empty());
  // The new connection's socket got TCP_NODELAY too, before the connected callback ran.
  EXPECT_EQ(test::nodelay_of_sockets_to(broker.port()), std::vector<bool>{true});

  // The connected callback ran after the subscription was sent again, so a message published now
  // arrives without subscribing anew.
  auto publisher = create_default_client_unique(broker.address(), "restart-pub");
  publisher->connect();
  publisher->publish("restart/r1/state", "after restart", 1, false);
  ASSERT_TRUE(eventually([&] { return messages.count() == 1; }));
  EXPECT_EQ(messages.received()[0], Recorder::Message("restart/r1/state", "after restart"));
}

TEST(Reconnect, DisconnectEndsAutomaticReconnection) {
  kestrun::testing::Broker broker;
  auto client = create_default_client_unique(broker.address(), "restart-stop");
  Recorder lost, connected;
  client->set_connection_lost_callback(lost.causes());
  client->set_connected_callback(connected.causes());
  client->connect();
  broker.stop();
  ASSERT_TRUE(eventually([&] { return lost.count() == 1; }));
  client->disconnect();
  broker.restart();
  // Paho looks at its reconnections every 3 s: long enough for one attempt, had it not been stopped.
  EXPECT_FALSE(eventually([&] { return connected.count() > 1; }, 5s));
  EXPECT_TRUE(eventually([&] { return !client->connected(); }));
}

}  // namespace
}  // namespace kestrun::transport
