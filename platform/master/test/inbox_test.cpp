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
