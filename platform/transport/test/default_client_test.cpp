/*
 * Runs the default client against a real broker: connecting, publishing, subscribing, wills, and
 * handlers that throw, block or call back into the client. Messages arrive on another thread than
 * the test's, so handlers write to a Recorder or an atomic and the test polls with eventually().
 * That a message does not arrive cannot be awaited; such tests wait for a later message on the
 * same path and then check the count. Two tests start a broker of their own, one to count its
 * sockets and one to have a port without a listener.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrun/testing/broker.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "recorder.hpp"
#include "socket_inspection.hpp"

// POSIX leaves this declaration to the program; vanish() passes it on so that the child gets the
// same environment.
extern char** environ;

namespace kestrun::transport {
namespace {

using kestrun::testing::eventually;
using kestrun::testing::shared_broker;
using test::Recorder;
using namespace std::chrono_literals;

// A connected default client on the shared broker; each test uses its own client ids and topics.
std::unique_ptr<MqttClientInterface> connected_client(const std::string& id) {
  // A refused connect() throws, which fails the calling test at once.
  auto client = create_default_client_unique(shared_broker().address(), id);
  client->connect();
  return client;
}

// Runs a client that connects with this will and ends its process without disconnecting.
void vanish(const std::string& client_id, const std::string& will_topic, const std::string& will_message,
            bool retain) {
  // Kept in a local because the array below points into it; the pointer would dangle if it came
  // from a temporary.
  const std::string address = shared_broker().address();
  // The list ends at the first null pointer, so without `retain` the sixth entry already ends it
  // and the child gets one argument fewer.
  const char* arguments[] = {KESTRUN_VANISHING_CLIENT,
                             address.c_str(),
                             client_id.c_str(),
                             will_topic.c_str(),
                             will_message.c_str(),
                             retain ? "retain" : nullptr,
                             nullptr};
  pid_t pid = -1;
  // The cast only satisfies the signature, which takes non-const strings. A failed ASSERT ends
  // this helper but not the test that called it.
  ASSERT_EQ(posix_spawn(&pid, KESTRUN_VANISHING_CLIENT, nullptr, nullptr, const_cast<char* const*>(arguments),
                        environ),
            0);
  int status = 0;
  // Once this returns the process is gone and the system has closed its socket, so the broker can
  // notice the loss.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status means something only after a normal exit, so WIFEXITED is tested first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the vanishing client did not connect";
}

// A publish that waits until it is written: true once written while connected (the message then
// arrives), refused with the same error as publish() while not connected.
TEST(DefaultClient, PublishAndWaitSentReturnsOnceWrittenAndRefusesWhileDisconnected) {
  auto subscriber = create_default_client_unique(shared_broker().address(), "wait-sent-subscriber");
  subscriber->connect();
  // Atomic because the handler counts on another thread while the test reads.
  std::atomic<int> arrived{0};
  subscriber->subscribe("wait-sent/t", [&](const std::string&, const std::string&) { ++arrived; }, 0);
  auto client = create_default_client_unique(shared_broker().address(), "wait-sent");
  // Before connect() the call must fail at once, not wait out its five seconds for a connection.
  EXPECT_THROW(client->publish_and_wait_sent("wait-sent/t", "x", 0, false, std::chrono::seconds(5)),
               std::runtime_error);
  client->connect();
  for (int qos : {0, 1})
    EXPECT_TRUE(client->publish_and_wait_sent("wait-sent/t", "x", qos, false, std::chrono::seconds(20))) << qos;
  // Two messages, one for each QoS of the loop. "Written" does not mean delivered, so their
  // arrival still has to be awaited; the message refused earlier must not be among them.
  EXPECT_TRUE(eventually([&] { return arrived.load() == 2; }));
}

TEST(DefaultClient, ConnectsThroughEveryAddressForm) {
  const int port = shared_broker().port();
  for (const std::string& address :
       {"tcp://127.0.0.1:" + std::to_string(port), "mqtt://127.0.0.1:" + std::to_string(port),
        "127.0.0.1:" + std::to_string(port)}) {
    // The forms share one client id, so each client disconnects before the next one takes the id.
    auto client = create_default_client_unique(address, "address-form");
    client->connect();
    EXPECT_TRUE(client->connected()) << address;
    client->disconnect();
    EXPECT_FALSE(client->connected()) << address;
  }
}

TEST(DefaultClient, EveryConnectedSocketHasTcpNoDelay) {
  // Paho sets no socket options: without TCP_NODELAY a QoS 1 message waits for the broker's
  // delayed acknowledgement of the one before. A broker of its own, whose sockets are all ours.
  kestrun::testing::Broker broker;
  std::vector<std::unique_ptr<MqttClientInterface>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(create_default_client_unique(broker.address(), "nodelay-" + std::to_string(i)));
    clients.back()->connect();
    // Compared after each connect, not just at the end: after the third client the broker's port
    // must show exactly three sockets, all with the option. A socket without it would show up as
    // false.
    EXPECT_EQ(test::nodelay_of_sockets_to(broker.port()), std::vector<bool>(clients.size(), true));
  }
}

TEST(DefaultClient, RefusedConnectionFailsWithinTheBoundNamingTheBroker) {
  // A port that nothing listens on: a broker started and stopped again.
  std::string address;
  {
    // The end of this scope stops the broker; its address has been copied out by then.
    kestrun::testing::Broker stopped;
    address = stopped.address();
  }
  auto client = create_default_client_unique(address, "unreachable");
  const auto started = std::chrono::steady_clock::now();
  try {
    client->connect();
    FAIL() << "connected to a stopped broker";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(address.substr(6)), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("cannot connect"), std::string::npos) << error.what();
  }
  // Measured on the steady clock, which a change of the system time does not move.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 7s);
  EXPECT_FALSE(client->connected());
}

TEST(DefaultClient, WildcardSubscriptionsGetEveryMatchingMessage) {
  auto subscriber = connected_client("wild-sub");
  Recorder plus, hash, exact;
  // The three filters overlap on purpose, and each handler must get a message once for its own
  // filter.
  subscriber->subscribe("wild/v2/+/+/state", plus.messages(), 1);
  subscriber->subscribe("wild/v2/#", hash.messages(), 0);
  subscriber->subscribe("wild/v2/acme/r1/state", exact.messages(), 1);
  auto publisher = connected_client("wild-pub");
  // "s1" matches all three filters, "o2" only the "#" one, and "s2" the "+" and "#" ones, which
  // makes 3, 2 and 1 messages.
  publisher->publish("wild/v2/acme/r1/state", "s1", 1, false);
  publisher->publish("wild/v2/acme/r2/order", "o2", 0, false);
  // Matches no filter. It goes out before "s2" at the same QoS, so a wrong delivery would be in
  // before the counts are complete.
  publisher->publish("other/v2/acme/r1/state", "elsewhere", 1, false);
  publisher->publish("wild/v2/acme/r2/state", "s2", 1, false);

  ASSERT_TRUE(eventually([&] { return hash.count() == 3 && plus.count() == 2 && exact.count() == 1; }));
  EXPECT_EQ(plus.received(), (std::vector<Recorder::Message>{{"wild/v2/acme/r1/state", "s1"},
                                                             {"wild/v2/acme/r2/state", "s2"}}));
  EXPECT_EQ(exact.received(), (std::vector<Recorder::Message>{{"wild/v2/acme/r1/state", "s1"}}));
  // Messages of one publisher at one QoS arrive in order; QoS 0 and 1 may interleave.
  auto all = hash.received();
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<Recorder::Message>{{"wild/v2/acme/r1/state", "s1"},
                                                 {"wild/v2/acme/r2/order", "o2"},
                                                 {"wild/v2/acme/r2/state", "s2"}}));
}

TEST(DefaultClient, PayloadsArriveByteForByte) {
  auto client = connected_client("bytes");
  Recorder received;
  client->subscribe("bytes/t", received.messages(), 1);
  // The explicit length 10 keeps the leading NUL, which would otherwise end the literal at once:
  // three raw bytes and the seven characters of {"a":1}. The long tail makes the payload 100010
  // bytes.
  const std::string payload = std::string("\0\x01\xff{\"a\":1}", 10) + std::string(100000, 'x');
  client->publish("bytes/t", payload, 1, false);
  // An empty payload is a message like others and must reach the handler.
  client->publish("bytes/t", "", 1, false);
  ASSERT_TRUE(eventually([&] { return received.count() == 2; }));
  EXPECT_EQ(received.received()[0].second, payload);
  EXPECT_EQ(received.received()[1].second, "");
}

TEST(DefaultClient, UnsubscribeStopsDelivery) {
  auto client = connected_client("unsub");
  Recorder first, second;
  client->subscribe("unsub/a", first.messages(), 1);
  client->subscribe("unsub/b", second.messages(), 1);
  client->unsubscribe("unsub/a");
  // Unsubscribing a filter that was never subscribed must be harmless.
  client->unsubscribe("unsub/never-subscribed");
  // Sent before "kept" at the same QoS, so if it were still delivered it would arrive first, and
  // the count checked at the end would show it.
  client->publish("unsub/a", "dropped", 1, false);
  client->publish("unsub/b", "kept", 1, false);
  ASSERT_TRUE(eventually([&] { return second.count() == 1; }));
  EXPECT_EQ(first.count(), 0u);
}

TEST(DefaultClient, ResubscribingAFilterReplacesItsHandler) {
  auto client = connected_client("replace");
  Recorder old_handler, new_handler;
  client->subscribe("replace/t", old_handler.messages(), 1);
  // An equal filter replaces the handler instead of adding one, so the message below runs only the
  // new one.
  client->subscribe("replace/t", new_handler.messages(), 1);
  client->publish("replace/t", "m", 1, false);
  ASSERT_TRUE(eventually([&] { return new_handler.count() == 1; }));
  EXPECT_EQ(old_handler.count(), 0u);
}

TEST(DefaultClient, PublishWhileDisconnectedThrowsInsteadOfDropping) {
  auto client = create_default_client_unique(shared_broker().address(), "offline-pub");
  // Not connected yet, which must be refused in the same way as after a disconnect, tested further
  // down.
  EXPECT_THROW(client->publish("offline/t", "m", 1, false), std::runtime_error);
  client->connect();
  client->publish("offline/t", "m", 0, false);
  client->disconnect();
  try {
    client->publish("offline/t", "m", 1, false);
    FAIL() << "published while disconnected";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("not connected"), std::string::npos) << error.what();
  }
}

TEST(DefaultClient, BadTopicsAndQosAreRejected) {
  auto client = connected_client("bad-args");
  EXPECT_THROW(client->publish("bad/+", "m", 0, false), std::invalid_argument);
  EXPECT_THROW(client->publish("", "m", 0, false), std::invalid_argument);
  // 3 and -1 lie just outside the valid range of 0 to 2.
  EXPECT_THROW(client->publish("bad/t", "m", 3, false), std::invalid_argument);
  EXPECT_THROW(client->publish("bad/t", "m", -1, false), std::invalid_argument);
  EXPECT_THROW(client->subscribe(
                   "bad/#/x", [](const std::string&, const std::string&) {}, 0),
               std::invalid_argument);
  EXPECT_THROW(client->subscribe("bad/t", nullptr, 0), std::invalid_argument);
  // A will is published to a topic name, so it may hold no wildcard.
  EXPECT_THROW(client->set_will("bad/#", "m", 0, false), std::invalid_argument);
  // The connection survived every refusal.
  EXPECT_TRUE(client->connected());
  Recorder received;
  // Uses the topic of the refused calls, which must have left nothing behind that gets in the way
  // of a proper subscription.
  client->subscribe("bad/t", received.messages(), 0);
  client->publish("bad/t", "still here", 0, false);
  EXPECT_TRUE(eventually([&] { return received.count() == 1; }));
}

TEST(DefaultClient, SubscriptionsMadeBeforeConnectAreSentWithTheConnection) {
  auto client = create_default_client_unique(shared_broker().address(), "early-sub");
  Recorder received, connected;
  // Unlike publish(), subscribe() is accepted before there is a connection; the client keeps the
  // filter until connect().
  client->subscribe("early/t", received.messages(), 1);
  // Set before connect(), so that the first connection is reported too.
  client->set_connected_callback(connected.causes());
  client->connect();
  auto publisher = connected_client("early-pub");
  publisher->publish("early/t", "m", 1, false);
  ASSERT_TRUE(eventually([&] { return received.count() == 1 && connected.count() == 1; }));
  EXPECT_FALSE(connected.received()[0].first.empty());
}

TEST(DefaultClient, WillIsDeliveredWhenAClientVanishes) {
  auto watcher = connected_client("will-watch");
  Recorder wills;
  // Subscribed before the client vanishes: a will that is not retained is lost to later
  // subscribers.
  watcher->subscribe("will/vehicle-7/connection", wills.messages(), 1);

  vanish("will-vehicle-7", "will/vehicle-7/connection", "CONNECTIONBROKEN", false);
  ASSERT_TRUE(eventually([&] { return wills.count() == 1; }));
  EXPECT_EQ(wills.received()[0], Recorder::Message("will/vehicle-7/connection", "CONNECTIONBROKEN"));
}

TEST(DefaultClient, WillKeepsItsRetainedFlag) {
  for (const bool retain : {false, true}) {
    SCOPED_TRACE(retain ? "retained" : "not retained");
    // Each round has its own topic, so the retained message of one cannot show up in the other.
    const std::string name = retain ? "kept" : "passing";
    const std::string topic = "willretain/" + name + "/connection";
    auto watcher = connected_client("willretain-watch-" + name);
    Recorder wills;
    watcher->subscribe(topic, wills.messages(), 1);
    vanish("willretain-vehicle-" + name, topic, "CONNECTIONBROKEN", retain);
    // Makes sure the broker has published the will before the late client subscribes. Without this
    // wait a count of 0 could only mean that the will was still to come.
    ASSERT_TRUE(eventually([&] { return wills.count() == 1; }));

    // Only a retained will reaches a subscriber that comes after it; a retained message arrives
    // before a later message of the subscriber's own session.
    auto late = connected_client("willretain-late-" + name);
    Recorder late_wills, marker;
    late->subscribe(topic, late_wills.messages(), 1);
    late->subscribe("willretain/" + name + "/marker", marker.messages(), 1);
    late->publish("willretain/" + name + "/marker", "after", 1, false);
    ASSERT_TRUE(eventually([&] { return marker.count() == 1; }));
    EXPECT_EQ(late_wills.count(), retain ? 1u : 0u);
  }
}

TEST(DefaultClient, NoWillAfterAnOrderlyDisconnect) {
  auto watcher = connected_client("nowill-watch");
  Recorder wills, marker;
  watcher->subscribe("nowill/conn", wills.messages(), 1);
  watcher->subscribe("nowill/marker", marker.messages(), 1);
  {
    auto leaving = create_default_client_unique(shared_broker().address(), "nowill-leaving");
    // MQTT sends the will as part of the connect request, so it has to be set before connect().
    leaving->set_will("nowill/conn", "CONNECTIONBROKEN", 1, false);
    leaving->connect();
    // Tells the broker to drop the will. The client is also destroyed at the end of this scope,
    // which must not bring the will back.
    leaving->disconnect();
  }
  // Anything the broker sent for the departure arrives before a later message of the same session.
  watcher->publish("nowill/marker", "after", 1, false);
  ASSERT_TRUE(eventually([&] { return marker.count() == 1; }));
  EXPECT_EQ(wills.count(), 0u);
}

TEST(DefaultClient, HandlerMayCallItsOwnClient) {
  std::shared_ptr<MqttClientInterface> client =
      create_default_client_shared(shared_broker().address(), "reentrant");
  client->connect();
  Recorder replies, late;
  // The client holds its handler, so a handler holding a shared_ptr to the client would form a
  // cycle and neither would ever be freed.
  std::weak_ptr<MqttClientInterface> self = client;
  client->subscribe("reentrant/reply", replies.messages(), 1);
  client->subscribe(
      "reentrant/request",
      [self, &late](const std::string&, const std::string& payload) {
        if (auto me = self.lock()) {
          // These calls run where messages are delivered, so one that waited for a further
          // delivery would hang the client. The subscription must also take effect before the
          // publish to the same topic two lines on.
          me->subscribe("reentrant/late", late.messages(), 1);
          me->publish("reentrant/reply", "re:" + payload, 1, false);
          me->publish("reentrant/late", "late", 1, false);
        }
      },
      1);
  client->publish("reentrant/request", "ping", 1, false);
  ASSERT_TRUE(eventually([&] { return replies.count() == 1 && late.count() == 1; }));
  EXPECT_EQ(replies.received()[0].second, "re:ping");
}

TEST(DefaultClient, AThrowingHandlerLosesOnlyItsMessage) {
  auto client = connected_client("throwing");
  Recorder received;
  client->subscribe(
      "throwing/t",
      [&received](const std::string& topic, const std::string& payload) {
        if (payload == "bad") throw std::runtime_error("cannot decode");
        received.add(topic, payload);
      },
      1);
  ::testing::internal::CaptureStderr();
  // Goes first at the same QoS, so when "good" has arrived the throw of "bad" lies behind it.
  client->publish("throwing/t", "bad", 1, false);
  client->publish("throwing/t", "good", 1, false);
  // The result is kept and asserted only after the capture has ended; an ASSERT in between would
  // leave stderr captured for later tests.
  const bool delivered = eventually([&] { return received.count() == 1; });
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(received.received()[0].second, "good");
  EXPECT_NE(report.find("cannot decode"), std::string::npos) << report;
  EXPECT_NE(report.find("throwing/t"), std::string::npos) << report;
  // One line break means one report: a single line that names both the error and the topic.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
}

// Each handler of a message runs even when one before it throws.
TEST(DefaultClient, AThrowingHandlerDoesNotKeepTheMessageFromOtherMatchingFilters) {
  auto client = connected_client("throwing-two");
  Recorder wide, exact;
  // Records before it throws, so the count proves that the handler ran. The recorder is held by
  // reference and has to outlive the handler.
  const auto recording_then_throwing = [](Recorder& recorder) {
    return [&recorder](const std::string& topic, const std::string& payload) {
      recorder.add(topic, payload);
      throw std::runtime_error("handler broke");
    };
  };
  client->subscribe("throwtwo/#", recording_then_throwing(wide), 1);
  client->subscribe("throwtwo/t", recording_then_throwing(exact), 1);
  // The dispatcher takes messages one at a time, in order: once the marker after the message has
  // arrived, both handlers of the message have thrown and both reports are written.
  Recorder marker;
  // This topic is a single level, not one below "throwtwo/", so it does not reach the throwing
  // handlers.
  client->subscribe(
      "throwtwo-marker",
      [&marker](const std::string& topic, const std::string& payload) { marker.add(topic, payload); }, 1);
  ::testing::internal::CaptureStderr();
  client->publish("throwtwo/t", "m", 1, false);
  client->publish("throwtwo-marker", "after", 1, false);
  const bool both = eventually([&] { return marker.count() == 1; });
  const std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(both);
  EXPECT_EQ(wide.count(), 1u);
  EXPECT_EQ(exact.count(), 1u);
  // One line for each of the two handlers that threw.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
}

TEST(DefaultClient, DestroyingAClientWhoseHandlerRunsDoesNotWaitForIt) {
  auto client = connected_client("busy");
  // Three flags steer the handler: `entered` says that it runs, `released` lets it go on, and
  // `finished` says that it is past its last use of the test's variables.
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  std::atomic<bool> finished{false};
  client->subscribe(
      "busy/t",
      [&](const std::string&, const std::string&) {
        entered = true;
        // Stands for a handler waiting for a lock that the destroying thread holds.
        while (!released) std::this_thread::sleep_for(1ms);
        finished = true;
      },
      1);
  client->publish("busy/t", "m", 1, false);
  // Without this wait the client could be gone before the handler starts, and the test would prove
  // nothing.
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  client.reset();  // returns while the handler still runs
  // The handler cannot leave its loop before `released` is set, so reaching this line shows that
  // the destructor did not wait. If it did, the test would hang in reset() instead of failing
  // here.
  EXPECT_FALSE(finished);
  released = true;
  // Also keeps the flags alive: the handler refers to locals of this test and must be done before
  // they go.
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST(DefaultClient, ConnectingTwiceKeepsTheOneConnection) {
  auto client = create_default_client_unique(shared_broker().address(), "twice");
  Recorder connected, marker;
  client->set_connected_callback(connected.causes());
  client->subscribe("twice/marker", marker.messages(), 1);
  client->connect();
  // A second connect() must be a no-op rather than an error or a new session.
  client->connect();
  EXPECT_TRUE(client->connected());
  // Events are delivered in order: once the marker is in, any second connection would be too.
  client->publish("twice/marker", "m", 1, false);
  ASSERT_TRUE(eventually([&] { return marker.count() == 1; }));
  EXPECT_EQ(connected.count(), 1u);
  client->disconnect();
  // Disconnecting again is harmless in the same way.
  client->disconnect();
  EXPECT_FALSE(client->connected());
}

}  // namespace
}  // namespace kestrun::transport

namespace kestrun::transport {
namespace {

// A subscription made right as the connection completes is sent once: twice would deliver each
// retained message twice.
TEST(DefaultClient, RetainedMessageArrivesOnceForASubscriptionRightAfterConnect) {
  {
    auto keeper = kestrun::testing::shared_broker().address();
    auto publisher = create_default_client_unique(keeper, "retain-once-pub");
    publisher->connect();
    // The broker keeps a retained message after the publisher has left, so each attempt below
    // finds it waiting.
    publisher->publish("retainonce/state", "kept", 1, true);
    publisher->disconnect();
  }
  // Whether the subscription meets the end of the connection setup depends on timing, so one
  // attempt could pass by luck.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto client = create_default_client_unique(kestrun::testing::shared_broker().address(), "retain-once");
    client->connect();
    // One recorder takes both topics, which keeps the order of arrival across them.
    test::Recorder received;
    client->subscribe("retainonce/state", received.messages(), 1);
    client->subscribe("retainonce/marker", received.messages(), 1);
    client->publish("retainonce/marker", "marker", 1, false);
    ASSERT_TRUE(kestrun::testing::eventually([&] {
      const auto all = received.received();
      // The marker is subscribed and published after the state subscription, so a second copy of
      // the retained message should stand before it.
      return !all.empty() && all.back().second == "marker";
    }));
    // Compares the whole list: a subscription sent twice would give "kept" twice and three entries
    // instead of two.
    EXPECT_EQ(received.received(), (std::vector<test::Recorder::Message>{{"retainonce/state", "kept"},
                                                                         {"retainonce/marker", "marker"}}));
  }
}

}  // namespace
}  // namespace kestrun::transport
