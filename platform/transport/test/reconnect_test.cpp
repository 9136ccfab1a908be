#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// TCP_NODELAY goes on the client's own socket only: another socket of the program to the same
// broker keeps its options, at the first connection and at a reconnection.
TEST(Reconnect, OnlyTheClientsOwnSocketGetsNoDelay) {
  kestrun::testing::Broker broker;
  const test::RawConnection before(broker.port());
  auto client = create_default_client_unique(broker.address(), "nodelay-own");
  Recorder connected;
  client->set_connected_callback(connected.causes());
  client->connect();
  ASSERT_TRUE(eventually([&] { return connected.count() == 1; }));
  EXPECT_FALSE(before.nodelay());
  auto set = [&] {
    const std::vector<bool> sockets = test::nodelay_of_sockets_to(broker.port());
    return std::count(sockets.begin(), sockets.end(), true);
  };
  EXPECT_EQ(set(), 1);  // the client's

  broker.restart();
  const test::RawConnection after(broker.port());
  ASSERT_TRUE(eventually([&] { return connected.count() == 2; }));
  EXPECT_FALSE(after.nodelay());
  EXPECT_EQ(set(), 1);
}

// Many clients of one process, all lost at once, come back paced, each subscribed again before its
// connected callback runs.
TEST(Reconnect, ManyClientsComeBackSubscribedAfterARestart) {
  constexpr int count = 64;
  kestrun::testing::Broker broker;
  std::vector<std::unique_ptr<MqttClientInterface>> clients;
  std::vector<std::unique_ptr<Recorder>> messages, connected;
  for (int i = 0; i < count; ++i) {
    clients.push_back(create_default_client_unique(broker.address(), "many-" + std::to_string(i)));
    messages.push_back(std::make_unique<Recorder>());
    connected.push_back(std::make_unique<Recorder>());
    clients[i]->set_connected_callback(connected[i]->causes());
    clients[i]->subscribe("many/" + std::to_string(i) + "/order", messages[i]->messages(), 1);
    clients[i]->connect();
  }
  broker.restart();
  ASSERT_TRUE(eventually([&] {
    return std::all_of(connected.begin(), connected.end(), [](const auto& c) { return c->count() == 2; });
  }));
  auto publisher = create_default_client_unique(broker.address(), "many-publisher");
  publisher->connect();
  for (int i = 0; i < count; ++i) publisher->publish("many/" + std::to_string(i) + "/order", "after", 1, false);
  EXPECT_TRUE(eventually([&] {
    return std::all_of(messages.begin(), messages.end(), [](const auto& m) { return m->count() == 1; });
  }));
  EXPECT_EQ(connected[0]->received()[1].first, "automatic reconnect");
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
  // Attempts come every 0.5 to 1 s: long enough for several, had they not been stopped.
  EXPECT_FALSE(eventually([&] { return connected.count() > 1; }, 5s));
  EXPECT_TRUE(eventually([&] { return !client->connected(); }));
}

}  // namespace
}  // namespace kestrun::transport
