// What the migration layer adds to each request a robot receives: the request handler (destination
// or parameters built, identifier drawn, failures caught) against calling the robot's callback
// directly with values built beforehand.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "request_handlers.hpp"

namespace {

namespace client = kestrun::client::adapter;
namespace rm = kestrun::rmf_migration;
namespace types = kestrun::types;

// Both action benchmarks hand over one of these, so the execution is a real object while the
// outcomes reported to it cost nothing.
class NoReport : public client::ActionExecution {
 public:
  void report_success() override {}
  void report_failure(const std::string&) override {}
};

// The three callbacks hold a reference to the same counter, so calls must outlive the returned
// object and everything built from it.
rm::RobotCallbacks counting(std::uint64_t& calls) {
  return rm::RobotCallbacks([&calls](rm::Destination, rm::CommandExecution) { ++calls; },
                            [&calls](rm::ActivityIdentifierPtr) { ++calls; },
                            [&calls](std::string, nlohmann::json, rm::CommandExecution) { ++calls; });
}

// These two pairs are repeated as JSON in action_called_directly. Change both places together, or
// the two cases stop carrying the same content.
types::Action pick() {
  types::Action action;
  action.action_type = "pick";
  action.action_id = "a1";
  action.action_parameters = std::vector<types::ActionParameter>{{"load", "pallet"}, {"height", "1.2"}};
  return action;
}

void action_through_handler(benchmark::State& state) {
  std::uint64_t calls = 0;
  auto handler = rm::action_handler(std::make_shared<rm::ActivityCounter>(0),
                                    std::make_shared<const rm::RequestCallbacks>(counting(calls)));
  const types::Action action = pick();
  const auto execution = std::make_shared<NoReport>();
  // The handler is built once outside the timed loop, but the ActionRequest is built on each pass,
  // as in action_called_directly, so that its cost falls on both sides.
  for (auto _ : state) handler(client::ActionRequest(action), execution);
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(action_through_handler);

void action_called_directly(benchmark::State& state) {
  std::uint64_t calls = 0;
  const auto executor = counting(calls).action_executor();
  const types::Action action = pick();
  const auto execution = std::make_shared<NoReport>();
  // A single identifier serves every pass, so drawing one is not part of this case's time.
  const auto identifier = std::make_shared<const rm::ActivityIdentifier>();
  for (auto _ : state) {
    client::ActionRequest request(action);
    // Built anew on each pass because the call moves it away. The braces give an array of two
    // objects, each with a key and a value.
    nlohmann::json parameters = {{{"key", "load"}, {"value", "pallet"}},
                                 {{"key", "height"}, {"value", "1.2"}}};
    executor(request.action_type(), std::move(parameters), rm::CommandExecution(execution, identifier));
  }
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(action_called_directly);

void navigation_through_handler(benchmark::State& state) {
  std::uint64_t calls = 0;
  auto handler = rm::navigate_handler(std::make_shared<rm::ActivityCounter>(0),
                                      std::make_shared<const rm::RequestCallbacks>(counting(calls)));
  types::Node node;
  node.node_id = "n1";
  node.sequence_id = 2;
  // The position is optional and has to hold a value before map_id can be written through it.
  node.node_position = types::NodePosition{};
  node.node_position->map_id = "hall";
  for (auto _ : state) handler(client::NodeRequest(node), std::nullopt, nullptr);
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(navigation_through_handler);

}  // namespace

BENCHMARK_MAIN();
