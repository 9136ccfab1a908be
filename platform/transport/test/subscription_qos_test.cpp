// Each subscription reaches the broker at its own QoS: sent with the connection, sent at once, and
// sent again after a reconnect. Seen in mosquitto's own log of the SUBSCRIBE packets.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestrun/testing/broker.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "recorder.hpp"

namespace kestrun::transport {
namespace {

using kestrun::testing::eventually;
using test::Recorder;
using namespace std::chrono_literals;

// Giving a log_type replaces mosquitto's default types, which the broker helper's start needs.
constexpr const char* log_subscriptions =
    "log_type error\nlog_type warning\nlog_type notice\nlog_type information\nlog_type subscribe\n";

// filter -> QoS of each SUBSCRIBE that `client_id` sent, from lines "<time>: <client id> <qos> <filter>".
std::map<std::string, std::vector<int>> subscriptions_in(const std::string& log,
                                                         const std::string& client_id) {
  std::map<std::string, std::vector<int>> found;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string time, id, qos, filter;
    if (!(words >> time >> id >> qos >> filter) || id != client_id || qos.size() != 1 ||
        !std::isdigit(qos[0]))
      continue;
    found[filter].push_back(qos[0] - '0');
  }
  return found;
}

TEST(SubscriptionQos, EachFilterGoesAtItsOwnQosAlsoAfterAReconnect) {
  kestrun::testing::Broker broker(log_subscriptions);
  auto client = create_default_client_unique(broker.address(), "qos-levels");
  Recorder messages, connected;
  client->set_connected_callback(connected.causes());

  // Subscribed before connect (sent with the connection) and after it (sent at once).
  const std::map<std::string, std::vector<int>> expected = {{"qos/early/0", {0}}, {"qos/early/1", {1}},
                                                            {"qos/early/2", {2}}, {"qos/late/0", {0}},
                                                            {"qos/late/1", {1}},  {"qos/late/2", {2}}};
  for (const auto& [filter, qos] : expected)
    if (filter.starts_with("qos/early/")) client->subscribe(filter, messages.messages(), qos[0]);
  client->connect();
  for (const auto& [filter, qos] : expected)
    if (filter.starts_with("qos/late/")) client->subscribe(filter, messages.messages(), qos[0]);

  // A message of the same connection comes back only after the broker handled every SUBSCRIBE
  // before it; mosquitto writes its log out as it ends.
  const auto round_trip = [&](std::size_t count) {
    client->publish("qos/late/1", "marker", 1, false);
    return eventually([&] { return messages.count() == count; });
  };
  ASSERT_TRUE(round_trip(1));
  broker.stop();
  EXPECT_EQ(subscriptions_in(broker.log(), "qos-levels"), expected) << broker.log();

  broker.restart();
  ASSERT_TRUE(eventually([&] { return connected.count() == 2 && client->connected(); }));
  ASSERT_TRUE(round_trip(2));
  broker.stop();
  EXPECT_EQ(subscriptions_in(broker.log(), "qos-levels"), expected) << broker.log();
}

}  // namespace
}  // namespace kestrun::transport
