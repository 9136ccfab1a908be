// The dispatcher's table of filters and the thread that runs the handlers, without a broker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dispatcher.hpp"
#include "kestrun/testing/broker.hpp"
#include "subscription_table.hpp"
#include "topic_filter.hpp"

namespace kestrun::transport {
namespace {

using kestrun::testing::eventually;

// The handlers a topic must reach: every matching filter, in byte order of the filters.
std::vector<std::string> expected_filters(const std::vector<std::string>& filters, const std::string& topic) {
  // Filters arrive here in the order they were added, so a copy is sorted first. std::string
  // compares bytes as unsigned values: "#" (0x23) sorts before "+" (0x2B), and both sort before
  // letters.
  std::vector<std::string> sorted = filters;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> matching;
  for (const std::string& filter : sorted)
    if (topic_matches(filter, topic)) matching.push_back(filter);
  return matching;
}

// A table whose handlers are told apart by the filter they were recorded for.
struct LabelledTable {
  SubscriptionTable table;
  // Keyed by the address of the handler inside its slot. The handlers are never called, so the
  // address is the only thing that tells them apart.
  std::map<const void*, std::string> labels;

  void add(const std::string& filter) {
    auto slot = std::make_shared<const MqttClientInterface::MessageHandler>([](auto&, auto&) {});
    // The address must be read before the next statement moves the slot away, which leaves the
    // pointer null.
    labels[slot.get()] = filter;
    (void)table.add(filter, std::move(slot), 1);
  }
  std::vector<std::string> delivered(const std::string& topic) const {
    std::vector<SubscriptionTable::MessageSlot> handlers;
    table.matching(topic, handlers);
    std::vector<std::string> filters;
    // at() throws for a slot that add() never recorded, so an unknown handler fails the test
    // instead of getting an empty label.
    for (const auto& handler : handlers) filters.push_back(labels.at(handler.get()));
    return filters;
  }
};

// The expected result comes from topic_matches, so this checks that the table agrees with a plain
// scan, not the matching rules themselves. The list holds near misses: "r1" is a text prefix of
// "r10" but a different level, and "uagv/v2" has no level left for the "#" of "uagv/v2/#".
TEST(SubscriptionTable, ExactAndWildcardFiltersMatchLikeAScanOfAll) {
  const std::vector<std::string> filters = {"uagv/v2/acme/r1/state", "uagv/v2/acme/r1/connection",
                                            "uagv/v2/+/+/state",     "uagv/v2/#",
                                            "#",                     "uagv/v2/acme/r10/state",
                                            "uagv/v2/acme/r1",       "$SYS/broker/load",
                                            "+/v2/acme/r1/state",    "uagv/v2/acme/r1/state/#",
                                            "zzz/only"};
  LabelledTable table;
  for (const auto& filter : filters) table.add(filter);
  for (const std::string topic :
       {"uagv/v2/acme/r1/state", "uagv/v2/acme/r1/connection", "uagv/v2/acme/r10/state", "uagv/v2/acme/r1",
        "uagv/v2/acme/r2/order", "$SYS/broker/load", "zzz/only", "nothing/here", "uagv/v2"})
    EXPECT_EQ(table.delivered(topic), expected_filters(filters, topic)) << topic;
}

TEST(SubscriptionTable, RandomFiltersAndTopicsAgreeWithAScanOfAll) {
  // Short levels from a small alphabet, so that exact and wildcard filters often meet one topic.
  std::mt19937 random(25);
  // "$a" stands last so that a draw modulo 3 leaves it out. The empty string yields empty levels.
  const std::vector<std::string> levels = {"a", "b", "", "$a"};
  auto pick_topic = [&] {
    std::string topic;
    const int depth = 1 + static_cast<int>(random() % 4);
    // Only the first level can be "$a", because later ones draw from the first three entries.
    // Levels "a", "", "b" give "a//b"; a single empty level gives an empty topic.
    for (int i = 0; i < depth; ++i) topic += (i ? "/" : "") + levels[random() % (i ? 3 : 4)];
    return topic;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> filters;
    LabelledTable table;
    // Twelve draws, not twelve filters: repeats are skipped below, so a round may hold fewer.
    for (int i = 0; i < 12; ++i) {
      std::string filter = pick_topic();
      if (random() % 2) {  // turn levels into wildcards
        std::string wild;
        std::size_t start = 0;
        while (true) {
          // A level ends at the next slash or at the end of the text. After a trailing slash,
          // start equals the length, find returns npos and substr gives the empty last level.
          const std::size_t end = filter.find('/', start);
          const bool last = end == std::string::npos;
          const int roll = static_cast<int>(random() % 4);
          // "#" is produced only for the last level, the one place MQTT allows it; a roll of 1
          // elsewhere keeps the level as it is. For "a/b", rolls 0 and 1 give "+/#". On the last
          // level the count is larger than what remains, and substr cuts it to the end.
          wild += roll == 0 ? "+" : (roll == 1 && last) ? "#" : filter.substr(start, end - start);
          if (last) break;
          wild += '/';
          start = end + 1;
        }
        filter = wild;
      }
      // Adding a filter twice replaces its handler, so the table would deliver it once while the
      // scan would list it twice.
      if (std::find(filters.begin(), filters.end(), filter) != filters.end()) continue;
      filters.push_back(filter);
      table.add(filter);
    }
    for (int i = 0; i < 20; ++i) {
      const std::string topic = pick_topic();
      ASSERT_EQ(table.delivered(topic), expected_filters(filters, topic)) << "topic '" << topic << "'";
    }
  }
}

TEST(SubscriptionTable, ReplacingAndRemovingHandOverTheOldSlot) {
  SubscriptionTable table;
  auto first = std::make_shared<const MqttClientInterface::MessageHandler>([](auto&, auto&) {});
  auto second = std::make_shared<const MqttClientInterface::MessageHandler>([](auto&, auto&) {});
  auto wild = std::make_shared<const MqttClientInterface::MessageHandler>([](auto&, auto&) {});
  // add() returns null for a new filter and the displaced slot for one already present. Slots are
  // compared by pointer, so the very same handler must come back.
  EXPECT_EQ(table.add("a/b", first, 0), nullptr);
  EXPECT_EQ(table.add("a/+", wild, 2), nullptr);
  EXPECT_EQ(table.add("a/b", second, 1), first);
  // Replacing also updates the number kept with the filter: "a/b" went in with 0 and now shows 1.
  EXPECT_EQ(table.filters(), (std::vector<std::pair<std::string, int>>{{"a/+", 2}, {"a/b", 1}}));

  std::vector<SubscriptionTable::MessageSlot> handlers;
  table.matching("a/b", handlers);
  EXPECT_EQ(handlers, (std::vector<SubscriptionTable::MessageSlot>{wild, second}));

  EXPECT_EQ(table.remove("a/b"), second);
  EXPECT_EQ(table.remove("a/b"), nullptr);
  // Removal goes by the exact text of the filter, not by matching: "a/#" finds nothing although
  // "a/+" is still held.
  EXPECT_EQ(table.remove("a/#"), nullptr);
  EXPECT_EQ(table.remove("a/+"), wild);
  handlers.clear();
  table.matching("a/b", handlers);
  EXPECT_TRUE(handlers.empty());
  EXPECT_EQ(table.size(), 0u);
}

// Records which handler saw which message, in the order the dispatcher thread ran them.
class Log {
 public:
  // The returned handler keeps a pointer to this Log, so the Log must outlive every call to it;
  // the name is copied in.
  MqttClientInterface::MessageHandler handler(std::string name) {
    return [this, name](const std::string& topic, const std::string& payload) {
      std::lock_guard lock(mutex_);
      entries_.push_back(name + " " + topic + " " + payload);
    };
  }
  // Returns a copy made under the lock, so a test can poll and compare while the dispatcher thread
  // goes on appending.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct DispatcherTest : ::testing::Test {
  std::shared_ptr<Dispatcher> dispatcher = Dispatcher::start("dispatcher-test");
  Log log;
  // The body runs before the members are destroyed, so stop() is called while log, which the
  // handlers point to, still exists.
  ~DispatcherTest() override { dispatcher->stop(); }
};

TEST_F(DispatcherTest, EveryMatchingHandlerRunsInOrderAndAThrowingOneSkipsOnlyItself) {
  (void)dispatcher->add_subscription("f/v2/acme/r1/state", log.handler("exact"), 1);
  (void)dispatcher->add_subscription("f/v2/+/+/state", log.handler("plus"), 0);
  (void)dispatcher->add_subscription(
      "f/#", [](const std::string&, const std::string&) { throw std::runtime_error("cannot decode"); }, 0);
  (void)dispatcher->add_subscription("f/v2/acme/r2/state", log.handler("other"), 1);

  ::testing::internal::CaptureStderr();
  dispatcher->post_message("f/v2/acme/r1/state", "1");
  dispatcher->post_message("f/v2/acme/r3/state", "2");
  dispatcher->post_message("f/v2/acme/r1/state", "3");
  dispatcher->post_message("elsewhere", "4");
  dispatcher->post_message("f/v2/acme/r2/state", "5");
  // Messages 1 and 3 give two entries each, 2 gives one, "elsewhere" none and 5 two: seven in all.
  const bool done = eventually([&] { return log.entries().size() == 7; });
  // Ends the capture before the assertion below, which may leave the test early.
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << ::testing::PrintToString(log.entries());
  // "f/#" < "f/v2/+/+/state" < "f/v2/acme/..." in byte order; the throwing "f/#" runs first
  // and each later handler still gets the message.
  EXPECT_EQ(log.entries(), (std::vector<std::string>{
                               "plus f/v2/acme/r1/state 1", "exact f/v2/acme/r1/state 1",
                               "plus f/v2/acme/r3/state 2", "plus f/v2/acme/r1/state 3",
                               "exact f/v2/acme/r1/state 3", "plus f/v2/acme/r2/state 5",
                               "other f/v2/acme/r2/state 5"}));
  EXPECT_NE(report.find("cannot decode"), std::string::npos) << report;
}

TEST_F(DispatcherTest, UnsubscribedAndReplacedHandlersGetNothingMore) {
  (void)dispatcher->add_subscription("u/a", log.handler("exact"), 1);
  (void)dispatcher->add_subscription("u/+", log.handler("plus"), 1);
  dispatcher->post_message("u/a", "1");
  // Handlers run on another thread, so the first message must be seen delivered before the
  // subscriptions change.
  ASSERT_TRUE(eventually([&] { return log.entries().size() == 2; }));

  EXPECT_TRUE(dispatcher->remove_subscription("u/a"));
  EXPECT_FALSE(dispatcher->remove_subscription("u/a"));
  EXPECT_NE(dispatcher->add_subscription("u/+", log.handler("plus2"), 0), nullptr);
  EXPECT_EQ(dispatcher->subscriptions(), (std::vector<std::pair<std::string, int>>{{"u/+", 0}}));
  dispatcher->post_message("u/a", "2");
  ASSERT_TRUE(eventually([&] { return log.entries().size() == 3; }));
  EXPECT_TRUE(dispatcher->remove_subscription("u/+"));
  (void)dispatcher->add_subscription("u/b", log.handler("last"), 1);
  dispatcher->post_message("u/a", "3");
  // Serves as a marker: messages are handled in posting order, so once "last" has run, message 3
  // has already passed without reaching a handler.
  dispatcher->post_message("u/b", "4");
  ASSERT_TRUE(eventually([&] { return log.entries().size() == 4; }));
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"plus u/a 1", "exact u/a 1", "plus2 u/a 2", "last u/b 4"}));
}

// Beyond its budget the inbox keeps the newest message of each topic (an older one on the topic
// makes room, a message on a topic with none waiting is dropped), never drops a connection event,
// and reports the drops in one line.
TEST(DispatcherBudget, BeyondItTheNewestMessageOfEachTopicStaysAndDropsAreReported) {
  // Three would count as about 3390 bytes, over the budget of 3000.
  const std::string payload(1000, 'p');  // about 1130 bytes as counted: two fit in 3000
  auto dispatcher = Dispatcher::start("budget-test", 3000);
  Log log;
  std::mutex hold_mutex;
  std::condition_variable hold_changed;
  bool held = false, released = false;
  (void)dispatcher->add_subscription("b/#", [&](const std::string& topic, const std::string& text) {
    std::unique_lock lock(hold_mutex);
    if (text == "first") {
      held = true;
      hold_changed.notify_all();
      // Holds the dispatcher thread so that later posts pile up in the inbox. The wait gives up
      // hold_mutex meanwhile, which lets the test set released.
      hold_changed.wait(lock, [&] { return released; });
    }
    (void)topic;
  }, 0);
  (void)dispatcher->add_subscription("b/+", log.handler("h"), 0);  // runs after "b/#"

  dispatcher->set_connected_handler([&](const std::string& cause) { log.handler("h")("connected", cause); });

  ::testing::internal::CaptureStderr();
  dispatcher->post_message("b/a", "first");
  {
    std::unique_lock lock(hold_mutex);
    // Filling the inbox may start only when the dispatcher is inside the handler; otherwise it
    // could take messages out as they are posted.
    ASSERT_TRUE(hold_changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
  }
  // 1 and 2 fit, then 3 pushes out 1 and so on until 10 pushes out 8. That leaves 9 and 10
  // waiting, with eight dropped.
  for (int i = 1; i <= 10; ++i) dispatcher->post_message("b/a", payload + std::to_string(i));
  dispatcher->post_message("b/c", payload + "c");  // no room and nothing of b/c waits: dropped
  dispatcher->post_connected("back");
  {
    std::lock_guard lock(hold_mutex);
    // Set under the mutex, so the handler cannot miss it between testing the condition and going
    // to sleep.
    released = true;
  }
  hold_changed.notify_all();
  dispatcher->post_message("b/a", "after");  // past the report of the batch above
  const bool done = eventually([&] { return log.entries().size() == 5; });
  const std::string report = ::testing::internal::GetCapturedStderr();
  // The handlers refer to locals declared after dispatcher, which are destroyed before it.
  dispatcher->stop();
  ASSERT_TRUE(done) << ::testing::PrintToString(log.entries());
  EXPECT_EQ(log.entries().at(0), "h b/a first");
  EXPECT_EQ(log.entries().at(1), "h b/a " + payload + "9");
  EXPECT_EQ(log.entries().at(2), "h b/a " + payload + "10");
  EXPECT_EQ(log.entries().at(3), "h connected back");
  EXPECT_EQ(log.entries().at(4), "h b/a after");
  // Eight older messages on b/a and the one on b/c.
  EXPECT_NE(report.find("client 'budget-test': 9 messages dropped"), std::string::npos) << report;
}

// Post-only handlers run on the posting thread (Paho's, in the client) only while nothing waits
// for the dispatcher; otherwise the message queues behind what waits. Either way every handler
// sees the messages in the order they were posted, and a handler that may block never runs on
// the posting thread.
TEST_F(DispatcherTest, PostOnlyHandlersRunOnThePostingThreadOnlyWhenNothingWaitsBeforeThem) {
  const std::thread::id poster = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;  // "<handler> <payload> <thread>"
  bool slow_started = false;
  bool slow_may_end = false;
  const auto recorder = [&](std::string name) -> MqttClientInterface::MessageHandler {
    // The name is a parameter of recorder and must be copied; the mutex, the list and the poster
    // id belong to the test and are shared by reference.
    return [&, name](const std::string&, const std::string& payload) {
      std::lock_guard lock(mutex);
      seen.push_back(name + " " + payload + (std::this_thread::get_id() == poster ? " poster" : " dispatcher"));
    };
  };
  const auto seen_now = [&] {
    std::lock_guard lock(mutex);
    return seen;
  };
  (void)dispatcher->add_subscription("v/1/state", recorder("state"), 0, true);
  (void)dispatcher->add_subscription("v/1/connection", recorder("connection"), 1, true);
  (void)dispatcher->add_subscription("v/2/state", recorder("state2"), 0, true);
  (void)dispatcher->add_subscription("v/2/#", recorder("all2"), 0);  // may block: never on the poster
  (void)dispatcher->add_subscription("slow", [&](const std::string&, const std::string&) {
    // Waiting releases the mutex shared with the recorders, so the test can still read the list
    // while this handler blocks.
    std::unique_lock lock(mutex);
    slow_started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return slow_may_end; });
  }, 0);

  dispatcher->post_message("v/1/connection", "1");
  dispatcher->post_message("v/1/state", "2");
  // One of the two matching handlers may block, so both run on the dispatcher, "v/2/#" before
  // "v/2/state" in byte order.
  dispatcher->post_message("v/2/state", "3");
  ASSERT_TRUE(eventually([&] { return seen_now().size() == 4; }));
  dispatcher->post_message("slow", "");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return slow_started; }));
  }
  dispatcher->post_message("v/1/state", "4");
  dispatcher->post_message("v/1/connection", "5");
  dispatcher->post_message("v/1/state", "6");
  {
    std::lock_guard lock(mutex);
    // A handler run on the posting thread would have added its entry before post_message returned,
    // so this count needs no waiting.
    EXPECT_EQ(seen.size(), 4u) << "a post-only handler ran before the message queued ahead of it";
    slow_may_end = true;
  }
  changed.notify_all();
  ASSERT_TRUE(eventually([&] { return seen_now().size() == 7; }));
  EXPECT_EQ(seen_now(), (std::vector<std::string>{
                            "connection 1 poster", "state 2 poster", "all2 3 dispatcher", "state2 3 dispatcher",
                            "state 4 dispatcher", "connection 5 dispatcher", "state 6 dispatcher"}));

  // Idle again: back to the posting thread, after everything before.
  int probes = 0;
  // The dispatcher may still be busy just after the seventh entry appears, so early probes can go
  // through its queue. Each try posts a new number until one has run on the posting thread, which
  // also means that all earlier probes are recorded.
  ASSERT_TRUE(eventually([&] {
    dispatcher->post_message("v/1/state", "p" + std::to_string(++probes));
    return seen_now().back() == "state p" + std::to_string(probes) + " poster";
  }));
  const std::vector<std::string> all = seen_now();
  // Seven entries precede the probes, so probe 1 is at index 7. rfind from position 0 tests for a
  // prefix, and the space after the number keeps "p1" from matching "p10".
  for (int i = 1; i <= probes; ++i)
    EXPECT_EQ(all[6 + i].rfind("state p" + std::to_string(i) + " ", 0), 0u) << all[6 + i];
}

}  // namespace
}  // namespace kestrun::transport
