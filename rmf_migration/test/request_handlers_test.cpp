// The request handlers on their own: what reaches the callbacks, what is reported on the
// execution, and how identifiers are drawn.

#include "request_handlers.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "recording_execution.hpp"

namespace kestrun::rmf_migration {
namespace {

namespace client = kestrun::client::adapter;
using testing::RecordingActionExecution;
using testing::RecordingOrderExecution;

// The sequence_id given here is what the navigate handler later exposes as the destination's graph
// index. Passing nullopt as the position builds the node that the handler must refuse.
types::Node node(const std::string& id, std::uint32_t sequence_id,
                 std::optional<types::NodePosition> position) {
  types::Node node;
  node.node_id = id;
  node.sequence_id = sequence_id;
  node.released = true;
  node.node_position = position;
  return node;
}

// An unset theta is kept unset rather than replaced by 0, so the tests can see which yaw the
// handler itself chooses for it.
types::NodePosition position(double x, double y, std::optional<double> theta, std::string map) {
  types::NodePosition position;
  position.x = x;
  position.y = y;
  position.theta = theta;
  position.map_id = std::move(map);
  return position;
}

// Leaving out the second argument keeps action_parameters unset, which differs from passing an
// empty vector; the parameter test depends on that difference. The action_id is the same for every
// action, so it can't be used to tell requests apart.
client::ActionRequest action(std::string type,
                             std::optional<std::vector<types::ActionParameter>> parameters = {}) {
  types::Action action;
  action.action_type = std::move(type);
  action.action_id = "a";
  action.action_parameters = std::move(parameters);
  return client::ActionRequest(std::move(action));
}

// Callbacks that record what they get.
struct Seen {
  // Filled by both the navigate and the localize callback, in order of arrival.
  std::vector<Destination> destinations;
  // All four callbacks append here, so the list gives the order in which identifiers were
  // delivered across the handlers.
  std::vector<ActivityIdentifierPtr> identifiers;
  std::vector<std::string> actions;
  std::vector<nlohmann::json> parameters;
  // Counts calls of the stop callback, which is where a "startPause" action ends up.
  int stops = 0;
};

// The lambdas hold a reference to `seen`, so it must outlive the returned callbacks and any
// handlers built from them; the tests therefore declare Seen first. Nothing is locked, which
// limits this helper to single-threaded tests.
RobotCallbacks recording(Seen& seen) {
  // None of these callbacks reports on the execution it receives. Whatever a test finds in the
  // reports was thus put there by the handler.
  RobotCallbacks callbacks(
      [&seen](Destination destination, CommandExecution execution) {
        seen.destinations.push_back(destination);
        seen.identifiers.push_back(execution.identifier());
      },
      [&seen](ActivityIdentifierPtr identifier) {
        ++seen.stops;
        seen.identifiers.push_back(identifier);
      },
      [&seen](std::string type, nlohmann::json parameters, CommandExecution execution) {
        seen.actions.push_back(type);
        seen.parameters.push_back(parameters);
        seen.identifiers.push_back(execution.identifier());
      });
  // The constructor takes only the navigate, stop and action callbacks, so localization has to be
  // attached in a separate step before the callbacks are handed to Handlers.
  callbacks.set_localize([&seen](Destination destination, CommandExecution execution) {
    seen.destinations.push_back(destination);
    seen.identifiers.push_back(execution.identifier());
  });
  return callbacks;
}

// Builds the three handlers around one counter and one set of callbacks, as the numbering tests
// need. Every instance starts a new counter at 0.
struct Handlers {
  explicit Handlers(const RobotCallbacks& callbacks)
      : counter(std::make_shared<ActivityCounter>(0)),
        shared(std::make_shared<const RequestCallbacks>(callbacks)),
        navigate(navigate_handler(counter, shared)),
        act(action_handler(counter, shared)),
        localize(localize_handler(counter, shared)) {}

  // The counter and the callbacks must stay declared before the handlers: members are initialized
  // in declaration order, and the handler factories read both.
  SharedCounter counter;
  SharedCallbacks shared;
  client::Adapter::NavigateHandler navigate;
  client::Adapter::ActionHandler act;
  client::Adapter::LocalizeHandler localize;
};

TEST(NavigateHandler, NodeBecomesDestination) {
  struct Case {
    std::optional<double> theta;
    double yaw;
  };
  // A theta of 0.75 must arrive as yaw 0.75, while an unset theta must become yaw 0.0 and not an
  // error.
  for (const Case& c : {Case{0.75, 0.75}, Case{std::nullopt, 0.0}}) {
    Seen seen;
    Handlers handlers(recording(seen));
    auto execution = std::make_shared<RecordingOrderExecution>();
    handlers.navigate(client::NodeRequest(node("n7", 4, position(1.5, -2, c.theta, "hall"))), std::nullopt,
                      execution);
    ASSERT_EQ(seen.destinations.size(), 1u);
    const Destination& destination = seen.destinations[0];
    EXPECT_EQ(destination.map(), "hall");
    // Exact comparison of doubles is fine here, since 1.5, -2 and 0.75 have exact binary forms and
    // are expected to arrive unchanged.
    EXPECT_EQ(destination.position(), (std::array<double, 3>{1.5, -2, c.yaw}));
    EXPECT_EQ(destination.xy(), (std::array<double, 2>{1.5, -2}));
    EXPECT_EQ(destination.yaw(), c.yaw);
    EXPECT_EQ(destination.graph_index(), 4u);
    EXPECT_EQ(destination.name(), "n7");
    EXPECT_EQ(destination.speed_limit(), std::nullopt);
    EXPECT_TRUE(execution->reports.all().empty()) << "reporting is the callback's business";
  }
}

// Checks that the missing position is detected before the callback is reached and before the
// counter moves, so a refused node leaves no gap in the numbering.
TEST(NavigateHandler, NodeWithoutPositionFailsWithoutDrawingAnIdentifier) {
  Seen seen;
  Handlers handlers(recording(seen));
  auto execution = std::make_shared<RecordingOrderExecution>();
  handlers.navigate(client::NodeRequest(node("n1", 2, std::nullopt)), std::nullopt, execution);
  EXPECT_EQ(execution->reports.all(), std::vector<std::string>{"failure: node 'n1' has no nodePosition"});
  EXPECT_TRUE(seen.destinations.empty());
  EXPECT_EQ(handlers.counter->load(), 0u);
  // A null execution has nothing to report on; the handler still returns normally.
  handlers.navigate(client::NodeRequest(node("n1", 2, std::nullopt)), std::nullopt, nullptr);
}

TEST(ActionHandler, StartPauseStopsAndFinishes) {
  Seen seen;
  Handlers handlers(recording(seen));
  auto paused = std::make_shared<RecordingActionExecution>();
  // The stop callback gets an identifier but no execution, so it has no means of reporting the
  // outcome; the handler reports success itself once the callback has returned.
  handlers.act(action("startPause"), paused);
  EXPECT_EQ(seen.stops, 1);
  EXPECT_TRUE(seen.actions.empty());
  EXPECT_EQ(paused->reports.all(), std::vector<std::string>{"success"});

  // Only the exact text pauses.
  for (const char* type : {"StartPause", "startpause", "startPause "}) {
    // Near misses in case or with a trailing space go to the action executor under their unchanged
    // text. Their reports stay empty because the recording executor never finishes them.
    auto other = std::make_shared<RecordingActionExecution>();
    handlers.act(action(type), other);
    EXPECT_TRUE(other->reports.all().empty());
  }
  EXPECT_EQ(seen.stops, 1);
  EXPECT_EQ(seen.actions, (std::vector<std::string>{"StartPause", "startpause", "startPause "}));
  // Without an execution there is nowhere to report success, yet the stop must still happen,
  // raising the count from 1 to 2.
  handlers.act(action("startPause"), nullptr);
  EXPECT_EQ(seen.stops, 2);
}

// The executor can tell "no parameters given" (null) from "an empty list given" ([]), and a filled
// list keeps its order: "b" stays ahead of "a". Values remain texts, so "2" isn't turned into a
// number.
TEST(ActionHandler, ParametersAreNullAnEmptyArrayOrObjectsInOrder) {
  Seen seen;
  Handlers handlers(recording(seen));
  handlers.act(action("pick"), nullptr);
  handlers.act(action("pick", std::vector<types::ActionParameter>{}), nullptr);
  handlers.act(action("pick", std::vector<types::ActionParameter>{{"b", "2"}, {"a", "1"}}), nullptr);
  ASSERT_EQ(seen.parameters.size(), 3u);
  EXPECT_TRUE(seen.parameters[0].is_null());
  EXPECT_EQ(seen.parameters[1], nlohmann::json::array());
  EXPECT_EQ(seen.parameters[2],
            nlohmann::json::parse(R"([{"key":"b","value":"2"},{"key":"a","value":"1"}])"));
}

TEST(LocalizeHandler, LocalizationBecomesDestinationWithoutNodeFields) {
  Seen seen;
  Handlers handlers(recording(seen));
  // The arguments 1, 2 and 3 arrive as x, y and yaw; the fields that come from a node's id and
  // sequence number must stay unset.
  handlers.localize(client::LocalizationRequest(1, 2, 3, "hall"),
                    std::make_shared<RecordingActionExecution>());
  ASSERT_EQ(seen.destinations.size(), 1u);
  const Destination& destination = seen.destinations[0];
  EXPECT_EQ(destination.map(), "hall");
  EXPECT_EQ(destination.position(), (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(destination.graph_index(), std::nullopt);
  EXPECT_EQ(destination.name(), std::nullopt);
  EXPECT_EQ(destination.speed_limit(), std::nullopt);
}

TEST(Handlers, IdentifiersCountFromZeroAcrossHandlers) {
  Seen seen;
  Handlers handlers(recording(seen));
  // Traced through the shared counter: this navigation draws 0, the pause 1, the node without a
  // position nothing, "pick" 2 and the localization 3.
  handlers.navigate(client::NodeRequest(node("n", 0, position(0, 0, {}, "m"))), std::nullopt, nullptr);
  handlers.act(action("startPause"), nullptr);
  handlers.navigate(client::NodeRequest(node("n", 2, std::nullopt)), std::nullopt, nullptr);  // draws none
  handlers.act(action("pick"), nullptr);
  handlers.localize(client::LocalizationRequest(0, 0, 0, "m"), nullptr);
  std::vector<std::uint64_t> ids;
  for (const auto& identifier : seen.identifiers) ids.push_back(identifier->id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(Handlers, MissingCallbackFailsTheRequestNamingIt) {
  struct Case {
    RobotCallbacks callbacks;
    std::string expected;
  };
  Seen seen;
  // A complete set from which each case takes two callbacks, leaving the third null. The rebuilt
  // sets have no localize callback, so no localization is sent in this test.
  const RobotCallbacks full = recording(seen);
  std::vector<Case> cases = {
      {RobotCallbacks(nullptr, full.stop(), full.action_executor()), "failure: no navigate callback"},
      {RobotCallbacks(full.navigate(), nullptr, full.action_executor()), "failure: no stop callback"},
      {RobotCallbacks(full.navigate(), full.stop(), nullptr), "failure: no action_executor callback"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Handlers are rebuilt for each case so that the counter starts at 0 again and the final value
    // of 2 can be checked every time.
    Handlers handlers(cases[i].callbacks);
    auto navigation = std::make_shared<RecordingOrderExecution>();
    auto pause = std::make_shared<RecordingActionExecution>();
    auto pick = std::make_shared<RecordingActionExecution>();
    handlers.navigate(client::NodeRequest(node("n", 0, position(0, 0, {}, "m"))), std::nullopt, navigation);
    handlers.act(action("startPause"), pause);
    handlers.act(action("pick"), pick);
    // Successes are filtered out because a delivered "startPause" reports one. Exactly one failure
    // must remain, which also proves that a missing callback doesn't disturb the other two
    // requests.
    std::vector<std::string> failures;
    for (const auto* execution : {&navigation->reports, &pause->reports, &pick->reports}) {
      for (const auto& report : execution->all())
        if (report.starts_with("failure")) failures.push_back(report);
    }
    EXPECT_EQ(failures, std::vector<std::string>{cases[i].expected}) << "case " << i;
    // The two requests that were delivered drew 0 and 1: the failed one drew nothing.
    EXPECT_EQ(handlers.counter->load(), 2u) << "case " << i;
  }
}

TEST(Handlers, ExceptionOfACallbackFailsTheRequestWithItsText) {
  // Each callback fails in its own way: two throw before anything is reported, the third only
  // after it has finished its execution.
  RobotCallbacks throwing([](Destination, CommandExecution) { throw std::runtime_error("wheel stuck"); },
                          [](ActivityIdentifierPtr) { throw std::runtime_error("cannot pause"); },
                          [](std::string, nlohmann::json, CommandExecution execution) {
                            execution.finished();  // the first report wins
                            throw std::runtime_error("too late");
                          });
  Handlers handlers(throwing);
  auto navigation = std::make_shared<RecordingOrderExecution>();
  auto pause = std::make_shared<RecordingActionExecution>();
  auto pick = std::make_shared<RecordingActionExecution>();
  // An exception must end inside the handler and turn into a failure report; it must not reach the
  // code that delivered the request.
  EXPECT_NO_THROW(handlers.navigate(client::NodeRequest(node("n", 0, position(0, 0, {}, "m"))), std::nullopt,
                                    navigation));
  EXPECT_NO_THROW(handlers.act(action("startPause"), pause));
  EXPECT_NO_THROW(handlers.act(action("pick"), pick));
  EXPECT_EQ(navigation->reports.all(), std::vector<std::string>{"failure: wheel stuck"});
  EXPECT_EQ(pause->reports.all(), std::vector<std::string>{"failure: cannot pause"});
  // The execution was already finished when the exception came, so the "too late" text must not
  // show up as a second report.
  EXPECT_EQ(pick->reports.all(), std::vector<std::string>{"success"});
}

// Four threads with 500 requests each draw from one counter through two different handlers; a lost
// update would show up as a duplicate number.
TEST(Handlers, ConcurrentRequestsOfOneFleetDrawDistinctIdentifiers) {
  constexpr int threads = 4;
  constexpr int requests = 500;
  std::mutex mutex;
  std::set<std::uint64_t> drawn;
  // Callbacks run on the worker threads at the same time and std::set isn't safe for concurrent
  // inserts, hence the lock. It covers only the recording, so the drawing of identifiers itself is
  // not serialized by the test.
  auto record = [&](const ActivityIdentifierPtr& identifier) {
    std::lock_guard lock(mutex);
    drawn.insert(identifier->id);
  };
  RobotCallbacks callbacks(
      [&](Destination, CommandExecution execution) { record(execution.identifier()); },
      [&](ActivityIdentifierPtr identifier) { record(identifier); },
      [&](std::string, nlohmann::json, CommandExecution execution) { record(execution.identifier()); });
  // Two robots of one fleet: their own callbacks, one counter.
  auto counter = std::make_shared<ActivityCounter>(0);
  auto shared = std::make_shared<const RequestCallbacks>(callbacks);
  auto first = action_handler(counter, shared);
  auto second = navigate_handler(counter, shared);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop variable changes while the workers
    // run; the other captures are locals that outlive the joins.
    workers.emplace_back([&, t] {
      for (int i = 0; i < requests; ++i) {
        if (t % 2 == 0) {
          // Threads 0 and 2 send actions, and every third one is a pause, so both paths of the
          // action handler compete with the navigations of threads 1 and 3.
          first(action(i % 3 == 0 ? "startPause" : "pick"), std::make_shared<RecordingActionExecution>());
        } else {
          second(client::NodeRequest(node("n", 0, position(0, 0, {}, "m"))), std::nullopt,
                 std::make_shared<RecordingOrderExecution>());
        }
      }
    });
  }
  // Joining comes before the checks, which read `drawn` without the lock.
  for (auto& worker : workers) worker.join();
  // The set drops duplicates, so a size of 4 * 500 = 2000 means that no identifier was drawn
  // twice.
  EXPECT_EQ(drawn.size(), static_cast<std::size_t>(threads * requests));
  // With 2000 distinct unsigned values and a largest one of 1999, the numbers 0 to 1999 were all
  // used without a gap.
  EXPECT_EQ(*drawn.rbegin(), static_cast<std::uint64_t>(threads * requests - 1));
}

}  // namespace
}  // namespace kestrun::rmf_migration
