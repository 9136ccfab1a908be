// The protocol adapter over a recording client: what it asks of the client, header filling and
// decoding, without a broker.

#include "kestrun/execution/protocol_adapter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrun/types/connection.hpp"
#include "kestrun/types/message_text.hpp"
#include "recording_client.hpp"

namespace kestrun::execution {
namespace {

using json = nlohmann::json;
using test::RecordingClient;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KESTRUN_TYPES_TEST_DATA) + "/" + name);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One adapter over a recording client, not yet connected, so that each test can register handlers
// or check the disconnected behaviour before it calls connect().
struct Fixture {
  // Must stay above the adapter: members are initialised in the order of their declaration, and
  // the adapter's initialiser uses the client.
  std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
  std::shared_ptr<ProtocolAdapter> adapter = ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", "agv-7");
};

TEST(ProtocolAdapter, RefusesANullClientAndBadIdentities) {
  EXPECT_THROW(ProtocolAdapter::make(nullptr, "uagv", "2.0.0", "acme", "r1"), std::invalid_argument);
  auto client = std::make_shared<RecordingClient>();
  // A plus sign is an MQTT wildcard and a slash would add a topic level, so neither may be part of
  // a name.
  EXPECT_THROW(ProtocolAdapter::make(client, "uagv", "2.0.0", "+", "r1"), std::invalid_argument);
  EXPECT_THROW(ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", "a/b"), std::invalid_argument);
  // The explicit length 2 keeps the NUL in the string. Built from the literal alone, it would end
  // before the NUL and be the valid name r.
  EXPECT_THROW(ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", std::string("r\0", 2)),
               std::invalid_argument);
  const auto adapter = ProtocolAdapter::make(client, "uagv", "2.0.0", "acme", "r1");
  EXPECT_EQ(adapter->topic_base(), "uagv/v2/acme/r1");
  EXPECT_EQ(adapter->topic("state"), "uagv/v2/acme/r1/state");
}

TEST(ProtocolAdapter, ConnectSetsTheWillSubscribesAndPublishesOnlineRetained) {
  Fixture f;
  f.adapter->connect();

  // The will is what the broker publishes if the connection breaks, so it is retained like ONLINE
  // and OFFLINE and replaces a stale ONLINE for later subscribers.
  const auto will = f.client->will();
  EXPECT_EQ(will.topic, "uagv/v2/acme/agv-7/connection");
  EXPECT_TRUE(will.retain);
  EXPECT_EQ(will.qos, 1);
  const auto will_message = json::parse(will.message).get<types::Connection>();
  EXPECT_EQ(will_message.connection_state, types::ConnectionState::CONNECTIONBROKEN);
  EXPECT_EQ(will_message.header.manufacturer, "acme");
  EXPECT_EQ(will_message.header.serial_number, "agv-7");

  // Compares the whole list, so the order of the two subscriptions counts, and an additional one
  // would fail the test.
  EXPECT_EQ(f.client->subscriptions(),
            (std::vector<std::string>{"uagv/v2/acme/agv-7/order", "uagv/v2/acme/agv-7/instantActions"}));
  auto published = f.client->published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].topic, "uagv/v2/acme/agv-7/connection");
  EXPECT_TRUE(published[0].retain);
  EXPECT_EQ(published[0].qos, 1);
  const auto online = json::parse(published[0].message).get<types::Connection>();
  EXPECT_EQ(online.connection_state, types::ConnectionState::ONLINE);
  // The will and ONLINE share the count of the connection topic. The will is built first and takes
  // the lower id; a receiver that sees ONLINE afterwards gets a newer one.
  EXPECT_GT(online.header.header_id, will_message.header.header_id);

  // After the client came back by itself, the broker has sent the will: ONLINE again.
  f.client->drop_and_reconnect();
  f.adapter->disconnect();
  published = f.client->published();
  // ONLINE from connect, ONLINE from the reconnect callback and OFFLINE from disconnect, in this
  // order.
  ASSERT_EQ(published.size(), 3u);
  const auto again = json::parse(published[1].message).get<types::Connection>();
  const auto offline = json::parse(published[2].message).get<types::Connection>();
  EXPECT_EQ(again.connection_state, types::ConnectionState::ONLINE);
  EXPECT_EQ(offline.connection_state, types::ConnectionState::OFFLINE);
  EXPECT_TRUE(published[2].retain);
  // ONLINE must arrive; OFFLINE goes just before the disconnect, which must not wait for it.
  EXPECT_EQ(published[1].qos, 1);
  EXPECT_EQ(published[2].qos, 0);
  // Each message on the topic takes the next id without a gap: if the first ONLINE had id 1, the
  // second has 2 and OFFLINE has 3.
  EXPECT_EQ(again.header.header_id, online.header.header_id + 1);
  EXPECT_EQ(offline.header.header_id, again.header.header_id + 1);
  EXPECT_FALSE(f.client->connected());
}

TEST(ProtocolAdapter, HeadersCountUpPerTopicWithTimeVersionAndIdentity) {
  Fixture f;
  // The margin of one millisecond on both sides allows for digits lost in the JSON text: a time of
  // 12.3457 s read back as 12.345 s would otherwise lie before the start.
  const auto before = std::chrono::system_clock::now() - std::chrono::milliseconds(1);
  f.adapter->connect();
  // The visualization is placed between states to tell separate counts from a shared one. With one
  // count for both topics it would get id 3 and the last state 4, instead of 0 and 3.
  for (int i = 0; i < 3; ++i) f.adapter->publish_state({});
  f.adapter->publish_visualization({});
  f.adapter->publish_state({});
  const auto after = std::chrono::system_clock::now() + std::chrono::milliseconds(1);

  std::vector<std::uint32_t> state_ids, visualization_ids;
  // The loop also covers the ONLINE message that connect sent: its header is checked like the
  // others, but its id goes into neither list.
  for (const auto& message : f.client->published()) {
    const json document = json::parse(message.message);
    const auto header = document.get<types::Header>();
    EXPECT_EQ(header.version, "2.0.0");
    EXPECT_EQ(header.manufacturer, "acme");
    EXPECT_EQ(header.serial_number, "agv-7");
    EXPECT_GE(header.timestamp, before);
    EXPECT_LE(header.timestamp, after);
    if (message.topic.ends_with("/state")) {
      state_ids.push_back(header.header_id);
      EXPECT_FALSE(message.retain);
    }
    if (message.topic.ends_with("/visualization")) visualization_ids.push_back(header.header_id);
  }
  EXPECT_EQ(state_ids, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(visualization_ids, (std::vector<std::uint32_t>{0}));
}

TEST(ProtocolAdapter, PublishingWhileDisconnectedThrows) {
  Fixture f;
  // The recording client throws std::runtime_error itself when it is not connected, so this holds
  // whether the adapter checks first or passes the client's exception on.
  EXPECT_THROW(f.adapter->publish_state({}), std::runtime_error);
  f.adapter->disconnect();  // not connected: nothing to say
  EXPECT_TRUE(f.client->published().empty());
  // ... but the client is still told, so that it stops reconnecting.
  EXPECT_EQ(f.client->disconnects(), 1);
}

TEST(ProtocolAdapter, DecodedOrdersAndInstantActionsReachTheirHandlers) {
  Fixture f;
  std::vector<types::Order> orders;
  std::vector<types::InstantActions> actions;
  std::vector<DecodeFailure> failures;
  // Plain vectors are enough here: deliver() calls the handler on the test's own thread and
  // returns after it, so no lock or wait is needed.
  f.adapter->on_order([&](types::Order order) { orders.push_back(std::move(order)); });
  f.adapter->on_instant_actions([&](types::InstantActions a) { actions.push_back(std::move(a)); });
  f.adapter->on_decode_failure([&](DecodeFailure failure) { failures.push_back(std::move(failure)); });
  f.adapter->connect();

  const std::string order_text = fixture("order.json");
  f.client->deliver("uagv/v2/acme/agv-7/order", order_text);
  f.client->deliver("uagv/v2/acme/agv-7/instantActions", fixture("instant_actions.json"));
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0], json::parse(order_text).get<types::Order>());
  EXPECT_EQ(actions.size(), 1u);
  EXPECT_TRUE(failures.empty());
}

TEST(ProtocolAdapter, MessagesThatDoNotDecodeAreReportedWithWhatCanBeRead) {
  Fixture f;
  std::vector<DecodeFailure> failures;
  int decoded = 0;
  f.adapter->on_order([&](types::Order) { ++decoded; });
  f.adapter->on_instant_actions([&](types::InstantActions) { ++decoded; });
  f.adapter->on_decode_failure([&](DecodeFailure failure) { failures.push_back(std::move(failure)); });
  f.adapter->connect();

  // A message and the two ids that its failure report must still carry; nullopt where the id is
  // absent or cannot be read.
  struct Case {
    std::string type, payload;
    std::optional<std::uint32_t> header_id;
    std::optional<std::string> order_id;
  };
  // The first two hold no JSON object to read ids from. In the third both ids are readable though
  // the order is incomplete. The value -1 and the number 7 have the wrong range or type, and
  // 4294967296 is 2^32, one more than a uint32 can hold. The last shows that the header id
  // survives a fault elsewhere in the message.
  const std::vector<Case> cases = {
      {"order", "not json", std::nullopt, std::nullopt},
      {"order", "[1, 2]", std::nullopt, std::nullopt},
      {"order", R"({"headerId": 5, "orderId": "o-1"})", 5u, "o-1"},
      {"order", R"({"headerId": -1, "orderId": 7})", std::nullopt, std::nullopt},
      {"order", R"({"headerId": 4294967296})", std::nullopt, std::nullopt},
      {"instantActions", R"({"headerId": 9, "actions": "none"})", 9u, std::nullopt},
  };
  for (const auto& c : cases) f.client->deliver("uagv/v2/acme/agv-7/" + c.type, c.payload);

  EXPECT_EQ(decoded, 0);
  // Stops here if the counts differ, since the loop indexes both lists. Delivery is synchronous,
  // so failure i belongs to case i.
  ASSERT_EQ(failures.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].payload);
    EXPECT_EQ(failures[i].topic, "uagv/v2/acme/agv-7/" + cases[i].type);
    EXPECT_EQ(failures[i].message_type, cases[i].type);
    EXPECT_FALSE(failures[i].reason.empty());
    EXPECT_EQ(failures[i].header_id, cases[i].header_id);
    EXPECT_EQ(failures[i].order_id, cases[i].order_id);
  }
}

// A text over the size limit, or nested past the depth limit, is refused before a tree is built:
// one failure each, naming the limit, and the next good order is taken.
TEST(ProtocolAdapter, OversizedAndDeeplyNestedMessagesAreRefusedAndTheNextIsTaken) {
  Fixture f;
  std::vector<types::Order> orders;
  std::vector<DecodeFailure> failures;
  f.adapter->on_order([&](types::Order order) { orders.push_back(std::move(order)); });
  f.adapter->on_instant_actions([&](types::InstantActions) {});
  f.adapter->on_decode_failure([&](DecodeFailure failure) { failures.push_back(std::move(failure)); });
  f.adapter->connect();

  // Gives valid JSON of 2 * depth bytes: nested(2) is [[]].
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep = "more than 256 deep";
  const std::string too_long = "bytes, more than the limit of 4194304";
  struct Case {
    std::string type, payload, reason;
  };
  // The first text is 10,000,000 bytes and also far too deep, yet must name the length, so size is
  // judged first. With 257 the depth is one past the limit. The third is exactly max_message_bytes
  // long, so only its depth can refuse it, although its brackets do not balance. In the last two
  // the enclosing object and array count towards the depth as well.
  const std::vector<Case> cases = {
      {"order", nested(5'000'000), too_long},
      {"order", nested(257), too_deep},
      {"order", std::string(types::max_message_bytes - 4, '[') + "]]]]", too_deep},
      {"order", R"({"headerId": 3, "orderId": "o", "nodes": )" + nested(300) + "}", too_deep},
      {"instantActions", R"({"headerId": 4, "actions": [)" + nested(400) + "]}", too_deep},
  };
  const std::string order_text = fixture("order.json");
  for (const auto& c : cases) {
    // Only the start of the payload goes into the trace, as some cases are megabytes long.
    SCOPED_TRACE(c.payload.substr(0, 60));
    // Emptied for each case, so the counts of one below mean one refusal and one accepted order
    // per case.
    failures.clear();
    orders.clear();
    f.client->deliver("uagv/v2/acme/agv-7/" + c.type, c.payload);
    f.client->deliver("uagv/v2/acme/agv-7/order", order_text);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].reason.find(c.reason), std::string::npos) << failures[0].reason;
    EXPECT_EQ(failures[0].header_id, std::nullopt);  // nothing of it was read
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0], json::parse(order_text).get<types::Order>());
  }
  // As deep as the limit allows still decodes (to the fault of its kind).
  failures.clear();
  // The outer object adds one level to the 255 arrays, which makes exactly 256. The text is
  // therefore parsed, and header id 3 can be reported.
  f.client->deliver("uagv/v2/acme/agv-7/order", R"({"headerId": 3, "nodes": )" + nested(255) + "}");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].reason.find(too_deep), std::string::npos) << failures[0].reason;
  EXPECT_EQ(failures[0].header_id, 3u);
}

// There is nothing to compare: the test passes if no exception leaves deliver(), which would
// itself throw if the adapter had not subscribed.
TEST(ProtocolAdapter, MessagesWithoutHandlersAreDroppedQuietly) {
  Fixture f;
  f.adapter->connect();
  f.client->deliver("uagv/v2/acme/agv-7/order", fixture("order.json"));
  f.client->deliver("uagv/v2/acme/agv-7/order", "garbage");
  f.adapter->on_order([](types::Order) {});
  // Registering nullptr removes the handler. The delivery after it must not call the empty
  // std::function, which would throw std::bad_function_call.
  f.adapter->on_order(nullptr);
  f.client->deliver("uagv/v2/acme/agv-7/order", fixture("order.json"));
}

}  // namespace
}  // namespace kestrun::execution
