// The protocol adapter against a private mosquitto: retained connection messages, orders from a
// master, and every written message checked against the published schemas.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "kestrun/execution/protocol_adapter.hpp"
#include "kestrun/testing/broker.hpp"
#include "kestrun/types/connection.hpp"
#include "message_log.hpp"

namespace kestrun::execution {
namespace {

using json = nlohmann::json;
using kestrun::testing::eventually;
using kestrun::testing::shared_broker;

// Reads the whole file through stream iterators. A file that cannot be opened gives an empty
// string and no error here, so a wrong data path first shows where the text is parsed.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KESTRUN_TYPES_TEST_DATA) + "/" + name);
  return {std::istreambuf_iterator<char>(in), {}};
}

types::ConnectionState connection_state(const std::string& payload) {
  return json::parse(payload).get<types::Connection>().connection_state;
}

// The connection states a master that subscribes now is sent: the retained one (the broker may
// send it again for a repeated subscription).
std::vector<types::ConnectionState> retained(const std::string& topic, const std::string& client_id) {
  // Declared before the listener so that it is destroyed after it: the recorder holds a pointer to
  // this log.
  test::MessageLog log;
  // A new client subscribes after the adapter has published, so an earlier message reaches it only
  // if the broker retained it. The id must differ from that of every client still connected,
  // because a broker closes the older session when an id is used again.
  auto listener = transport::create_default_client_unique(shared_broker().address(), client_id);
  listener->connect();
  listener->subscribe(topic, log.recorder(), 1);
  // The result is ignored on purpose of the callers' checks: if nothing arrives, the returned list
  // is empty and their ASSERT_FALSE(now.empty()) fails.
  eventually([&] { return !log.messages().empty(); });
  listener->disconnect();
  std::vector<types::ConnectionState> states;
  for (const auto& payload : log.of_type("connection")) states.push_back(connection_state(payload));
  return states;
}

TEST(ProtocolAdapterOnBroker, ConnectionIsRetainedOnlineThenOffline) {
  test::MessageLog log;
  auto master = transport::create_default_client_unique(shared_broker().address(), "pa-conn-master");
  master->connect();
  // Subscribed before the adapter connects, so the master sees both connection changes live and in
  // order, not just the last retained one.
  master->subscribe("uagv/v2/acme/pa-conn/#", log.recorder(), 1);

  auto adapter =
      ProtocolAdapter::make(transport::create_default_client_shared(shared_broker().address(), "pa-conn"),
                            "uagv", "2.0.0", "acme", "pa-conn");
  adapter->connect();
  EXPECT_TRUE(adapter->connected());
  auto now = retained("uagv/v2/acme/pa-conn/connection", "pa-conn-late-1");
  ASSERT_FALSE(now.empty());
  for (const auto state : now) EXPECT_EQ(state, types::ConnectionState::ONLINE);

  adapter->disconnect();
  EXPECT_FALSE(adapter->connected());
  now = retained("uagv/v2/acme/pa-conn/connection", "pa-conn-late-2");
  ASSERT_FALSE(now.empty());
  for (const auto state : now) EXPECT_EQ(state, types::ConnectionState::OFFLINE);

  // The master saw exactly ONLINE, then OFFLINE: no will, since the disconnect was clean.
  ASSERT_TRUE(eventually([&] { return log.of_type("connection").size() >= 2; }));
  // One copy is taken after the wait for at least two messages and then compared with exactly two,
  // so a third one, such as a will, fails the test if it has arrived by now.
  const auto seen = log.of_type("connection");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(connection_state(seen[0]), types::ConnectionState::ONLINE);
  EXPECT_EQ(connection_state(seen[1]), types::ConnectionState::OFFLINE);
  // Does nothing unless both KESTRUN_SCHEMA_DIR and KESTRUN_CHECK_MESSAGES are defined at build
  // time.
  log.expect_schema_valid();
}

TEST(ProtocolAdapterOnBroker, OrdersFromTheMasterArriveDecodedAndBadOnesAreReported) {
  auto adapter =
      ProtocolAdapter::make(transport::create_default_client_shared(shared_broker().address(), "pa-order"),
                            "uagv", "2.0.0", "acme", "pa-order");
  // Atomic because the client may run the handlers on another thread than the one waiting below.
  std::atomic<int> orders{0}, failures{0};
  std::string order_id;
  adapter->on_order([&](types::Order order) {
    // Written before the counter goes up. The test reads this plain string only after it has seen
    // orders at 1, so the atomic orders the write before the read; swapping the two lines would
    // make it a data race.
    order_id = order.order_id;
    ++orders;
  });
  adapter->on_decode_failure([&](DecodeFailure) { ++failures; });
  adapter->connect();

  // The master starts only after the adapter has connected and subscribed: its messages are QoS 0
  // and not retained, so without a subscriber they would be lost.
  auto master = transport::create_default_client_unique(shared_broker().address(), "pa-order-master");
  master->connect();
  master->publish("uagv/v2/acme/pa-order/order", "{\"headerId\": 1}", 0, false);
  master->publish("uagv/v2/acme/pa-order/order", fixture("order.json"), 0, false);
  ASSERT_TRUE(eventually([&] { return orders.load() == 1 && failures.load() == 1; }));
  EXPECT_EQ(order_id, json::parse(fixture("order.json")).at("orderId"));
  adapter->disconnect();
}

TEST(ProtocolAdapterOnBroker, FactsheetStateAndVisualizationGoOutValid) {
  test::MessageLog log;
  auto master = transport::create_default_client_unique(shared_broker().address(), "pa-msg-master");
  master->connect();
  master->subscribe("uagv/v2/acme/pa-msg/#", log.recorder(), 1);

  auto adapter =
      ProtocolAdapter::make(transport::create_default_client_shared(shared_broker().address(), "pa-msg"),
                            "uagv", "2.0.0", "acme", "pa-msg");
  adapter->connect();
  adapter->publish_factsheet(json::parse(fixture("factsheet.json")).get<types::Factsheet>());
  adapter->publish_state(json::parse(fixture("state.json")).get<types::State>());
  adapter->publish_visualization(json::parse(fixture("visualization.json")).get<types::Visualization>());
  ASSERT_TRUE(eventually([&] {
    return log.of_type("factsheet").size() == 1 && log.of_type("state").size() == 1 &&
           log.of_type("visualization").size() == 1;
  }));
  const auto state = json::parse(log.of_type("state")[0]);
  EXPECT_EQ(state.at("serialNumber"), "pa-msg");
  EXPECT_EQ(state.at("manufacturer"), "acme");
  // Ids count per topic, so the connection and factsheet messages sent earlier leave the first
  // state at 0.
  EXPECT_EQ(state.at("headerId"), 0);
  adapter->disconnect();
  log.expect_schema_valid();
}

}  // namespace
}  // namespace kestrun::execution
