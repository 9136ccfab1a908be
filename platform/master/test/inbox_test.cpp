// The event thread's inbox: it keeps every message while it holds less than its budget, and
// beyond it holds one State, visualization and factsheet per vehicle at most, never dropping a
// Connection or the newest State.

#include "../src/inbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/master/vda5050_master.hpp"
#include "kestrun/testing/broker.hpp"
#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using detail::BrokerLost;
using detail::Inbox;
using detail::VehicleMessage;
using Topic = VehicleMessage::Topic;

class InboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Vehicle records come only from a master; this one never connects.
    master = VDA5050Master::make(
        transport::create_default_client_shared(kestrun::testing::shared_broker().address(), unique_name("m")));
    for (const char* serial : {"a", "b"}) master->onboard_agv("acme", serial, 10, true);
    a = master->get_agv("acme", "a");
    b = master->get_agv("acme", "b");
  }

  // A message whose text is `tag` padded to `size` bytes.
  static VehicleMessage message(Topic topic, const std::shared_ptr<AGV>& agv, const std::string& tag,
                                std::size_t size = 1000) {
    std::string payload = tag;
    payload.resize(size, ' ');
    return VehicleMessage{topic, agv, payload};
  }

  // What the inbox holds, as "<serial>:<topic>:<tag>", in order.
  static std::vector<std::string> drain(Inbox& inbox) {
    Inbox::Batch batch;
    inbox.take(batch, Inbox::Clock::now());
    std::vector<std::string> seen;
    for (const auto& item : batch) {
      const auto* vehicle = std::get_if<VehicleMessage>(&item);
      if (!vehicle) {
        seen.emplace_back("broker");
        continue;
      }
      const std::string tag = vehicle->payload.substr(0, vehicle->payload.find(' '));
      seen.push_back(vehicle->agv->get_serial_number() + ":" + std::to_string(static_cast<int>(vehicle->topic)) +
                     ":" + tag);
    }
    return seen;
  }

  std::shared_ptr<VDA5050Master> master;
  std::shared_ptr<AGV> a, b;
};

TEST_F(InboxTest, KeepsEveryMessageInOrderWithinItsBudget) {
  Inbox inbox(100 * (1000 + Inbox::entry_overhead));
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    inbox.post(message(Topic::State, a, "s" + std::to_string(i)));
    expected.push_back("a:0:s" + std::to_string(i));
    inbox.post(message(Topic::Visualization, a, "v" + std::to_string(i)));
    expected.push_back("a:3:v" + std::to_string(i));
  }
  EXPECT_EQ(inbox.counts().entries, 100u);
  EXPECT_EQ(inbox.counts().dropped, 0u);
  EXPECT_EQ(drain(inbox), expected);
  EXPECT_EQ(inbox.counts().bytes, 0u);
}

// Beyond the budget, a newer message of the same vehicle and topic replaces the waiting one and
// queues behind what came before it; other topics and vehicles keep theirs.
TEST_F(InboxTest, BeyondItsBudgetKeepsTheNewestOfEachVehicleAndEveryConnection) {
  constexpr std::size_t size = 1 << 20;
  constexpr std::size_t entry = size + Inbox::entry_overhead;
  Inbox inbox(4 * entry);
  for (int i = 0; i < 4; ++i) inbox.post(message(Topic::State, a, "old" + std::to_string(i), size));
  inbox.post(message(Topic::State, b, "b0", 10));
  inbox.post(message(Topic::Factsheet, b, "f0", 10));
  std::size_t most_bytes = 0;
  for (int i = 0; i < 400; ++i) {
    inbox.post(message(Topic::State, a, "s" + std::to_string(i), size));
    if (i % 100 == 0) inbox.post(message(Topic::Connection, a, "c" + std::to_string(i), 10));
    inbox.post(message(Topic::Visualization, a, "v" + std::to_string(i), size));
    most_bytes = std::max(most_bytes, inbox.counts().bytes);
  }
  inbox.post(BrokerLost{});

  // Within the budget, plus the newest State and visualization of the vehicle.
  EXPECT_LE(most_bytes, 4 * entry + 2 * entry);
  EXPECT_EQ(inbox.counts().dropped, 1u + 399u + 399u);  // old3, then all but the last two
  EXPECT_EQ(drain(inbox), (std::vector<std::string>{"a:0:old0", "a:0:old1", "a:0:old2", "b:0:b0", "b:2:f0",
                                                    "a:1:c0", "a:1:c100", "a:1:c200", "a:1:c300", "a:0:s399",
                                                    "a:3:v399", "broker"}));
}

// A peer's flood of long Connection messages behind a slow connection handler. Each comes
// decoded (receiving.cpp) and waits as its small record; once many wait, repeats of one state
// merge into the newest. Every change of connectionState arrives, in order.
TEST_F(InboxTest, ConnectionFloodStaysBoundedAndEveryChangeOfStateArrivesInOrder) {
  using types::ConnectionState;
  constexpr std::size_t text = 1 << 20;
  const std::vector<std::pair<ConnectionState, int>> runs = {{ConnectionState::ONLINE, 100},
                                                             {ConnectionState::CONNECTIONBROKEN, 1},
                                                             {ConnectionState::ONLINE, 149},
                                                             {ConnectionState::OFFLINE, 50},
                                                             {ConnectionState::ONLINE, 100}};
  // A Connection of `a` as it comes decoded from a text of 1 MB.
  const auto connection = [&](ConnectionState state, std::uint32_t header_id) {
    VehicleMessage message{Topic::Connection, a, ""};
    types::Connection record;
    record.header.header_id = header_id;
    record.header.version = "2.0.0";
    record.header.manufacturer = a->get_manufacturer();
    record.header.serial_number = a->get_serial_number();
    record.connection_state = state;
    message.decoded = record;
    message.decoded_text_size = text;
    return message;
  };
  // The states and header ids of the Connections drained, in order.
  const auto drained = [](Inbox& inbox) {
    Inbox::Batch batch;
    inbox.take(batch, Inbox::Clock::now());
    std::vector<std::pair<ConnectionState, std::uint32_t>> seen;
    for (const auto& item : batch) {
      const auto& record = std::get<types::Connection>(std::get<VehicleMessage>(item).decoded);
      seen.emplace_back(record.connection_state, record.header.header_id);
    }
    return seen;
  };

  for (const std::size_t budget : {Inbox::default_byte_budget, std::size_t{64} << 10}) {
    SCOPED_TRACE(budget);
    Inbox inbox(budget);
    std::size_t most_bytes = 0;
    std::uint32_t header_id = 0;
    std::vector<ConnectionState> changes;
    for (const auto& [state, count] : runs) {
      changes.push_back(state);
      for (int i = 0; i < count; ++i) {
        inbox.post(connection(state, header_id++));
        most_bytes = std::max(most_bytes, inbox.counts().bytes);
      }
    }
    // 400 MB of text, held in far less than the budget.
    EXPECT_LE(most_bytes, std::min(budget, std::size_t{1} << 20));
    const auto seen = drained(inbox);
    ASSERT_FALSE(seen.empty());
    std::vector<ConnectionState> seen_changes;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(seen[i - 1].second, seen[i].second);  // in order
      }
      if (seen_changes.empty() || seen_changes.back() != seen[i].first) seen_changes.push_back(seen[i].first);
    }
    EXPECT_EQ(seen_changes, changes);
    EXPECT_EQ(seen.back().second, header_id - 1);  // the newest of the last run
    const bool merged = seen.size() < 400;
    EXPECT_EQ(merged, budget < Inbox::default_byte_budget);  // only while many wait
    EXPECT_EQ(inbox.counts().dropped, 400 - seen.size());
  }
}

// Beyond the budget, a Connection that stays long (a text that does not decode) is dropped and
// counted; within it, it waits for the event thread to report it.
TEST_F(InboxTest, BeyondItsBudgetDropsLongConnectionTexts) {
  constexpr std::size_t size = 1 << 20;
  Inbox inbox(2 * (size + Inbox::entry_overhead));
  for (int i = 0; i < 5; ++i) inbox.post(message(Topic::Connection, a, "bad" + std::to_string(i), size));
  inbox.post(message(Topic::Connection, a, "short", 100));
  EXPECT_EQ(inbox.counts().dropped_connections, 3u);
  EXPECT_EQ(drain(inbox), (std::vector<std::string>{"a:1:bad0", "a:1:bad1", "a:1:short"}));
}

// A handler far slower than the vehicle: the States that wait for it stay within the inbox's
// budget, the newest is delivered last, and no Connection is lost.
class SlowHandlerTest : public MasterTest {};

TEST_F(SlowHandlerTest, StatesWaitingForIt_StayWithinTheBudget) {
  auto vehicle = ready_vehicle();
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::string> seen;  // the order id of each State handled
  master->on_state([&](const std::string&, const types::State& state) {
    std::unique_lock lock(mutex);
    seen.push_back(state.order_id);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  });
  // However the test ends, the event thread leaves the handler and stops before the locals the
  // handler uses are gone.
  struct Release {
    std::function<void()> run;
    ~Release() { run(); }
  } release{[&] {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
    master->disconnect();
  }};
  // Each 1 MB State takes the event thread a while to decode in a sanitizer's build on a loaded
  // machine: the budget's sixteen of them took more than 30 s.
  constexpr auto patience = std::chrono::seconds(120);
  const auto wait_seen = [&](const std::string& order_id) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [&] { return !seen.empty() && seen.back() == order_id; });
  };

  // The event thread is held inside the handler from here on.
  types::State state = ready_state();
  state.order_id = "first";
  vehicle->state(state);
  ASSERT_TRUE(wait_seen("first"));

  constexpr int count = 40;
  constexpr std::size_t size = 1 << 20;
  types::Info padding;
  padding.info_type = "padding";
  padding.info_description = std::string(size, 'x');
  padding.info_level = types::InfoLevel::INFO;
  state.information = {padding};
  const std::size_t connections_before = log.count("connection", id(*vehicle));
  for (int i = 0; i < count; ++i) {
    state.order_id = "o" + std::to_string(i);
    vehicle->state(state);
    if (i % 10 == 0) vehicle->connection(types::ConnectionState::ONLINE);
  }
  // Messages of one publisher come in order, through one dispatcher: once this marker arrived,
  // every State above is in the master's inbox.
  std::atomic<bool> marked{false};
  const std::string marker = "uagv/v2/acme/" + vehicle->serial_number() + "/marker";
  client->subscribe(marker, [&](const std::string&, const std::string&) { marked = true; }, 0);
  vehicle->publish_raw("marker", "{}");
  ASSERT_TRUE(kestrun::testing::eventually([&] { return marked.load(); }, patience));

  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  const std::string last = "o" + std::to_string(count - 1);
  ASSERT_TRUE(wait_seen(last));
  std::lock_guard lock(mutex);
  // "first", then what the budget holds, and the newest.
  const std::size_t held = detail::Inbox::default_byte_budget / size;
  EXPECT_LE(seen.size(), 1 + held + 1);
  EXPECT_EQ(seen.back(), last);
  EXPECT_TRUE(log.wait_for("connection", id(*vehicle), connections_before + count / 10));
}

}  // namespace
}  // namespace kestrun::master::test
