/*
 * Builds the handlers as lambdas that own shares of the fleet's counter and the robot's callbacks,
 * so they keep working after the fleet is gone. Each one converts its request to the callback's
 * types inside serve() and passes on a CommandExecution, through which the callback can report the
 * outcome later. Pausing differs: the handler itself reports success once the stop callback has
 * returned.
 */
#include "request_handlers.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <kestrun/types/action.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace kestrun::rmf_migration {

namespace adapter = kestrun::client::adapter;

namespace {

// The text of the action that pauses the robot through its `stop` callback.
constexpr const char* pause_action = "startPause";

// fetch_add returns the value before the increment, so a counter made with 0 gives ids 0, 1, 2.
// Reading and incrementing are one step, which keeps the ids of concurrent requests of different
// robots distinct.
ActivityIdentifierPtr draw(ActivityCounter& counter) {
  return std::make_shared<const ActivityIdentifier>(ActivityIdentifier{counter.fetch_add(1)});
}

void fail(const std::shared_ptr<adapter::Execution>& execution, const std::string& message) {
  if (!execution) return;
  try {
    execution->report_failure(message);
  } catch (const std::exception& e) {
    // Nothing is left to tell; the library's thread must go on.
    std::fprintf(stderr, "kestrun rmf_migration: reporting a failed request failed: %s\n", e.what());
  }
}

// Runs `body` for one request on the client library's thread: whatever it throws fails the
// request instead of leaving the handler.
template <class Body>
void serve(const std::shared_ptr<adapter::Execution>& execution, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    fail(execution, e.what());
  }
}

std::string missing(const char* callback) { return fmt::format("no {} callback", callback); }

nlohmann::json parameters_of(const adapter::ActionRequest& request) {
  const auto& parameters = request.action_parameters();
  // An absent parameter list becomes JSON null, while a list that is present but empty becomes [],
  // so the executor can tell the two apart.
  if (!parameters) return nullptr;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& parameter : *parameters) {
    nlohmann::json encoded;
    kestrun::types::to_json(encoded, parameter);
    list.push_back(std::move(encoded));
  }
  return list;
}

}  // namespace

adapter::Adapter::NavigateHandler navigate_handler(SharedCounter counter, SharedCallbacks callbacks) {
  return [counter = std::move(counter), callbacks = std::move(callbacks)](
             adapter::NodeRequest node, std::optional<adapter::EdgeRequest>,
             std::shared_ptr<adapter::OrderExecution> order_execution) {
    // Held as the base type that fail() takes. The lambda below captures this local by reference,
    // which works because serve() runs its body before returning.
    const std::shared_ptr<adapter::Execution> execution = std::move(order_execution);
    serve(execution, [&] {
      const auto& position = node.node_position();
      if (!position) return fail(execution, fmt::format("node '{}' has no nodePosition", node.node_id()));
      if (!callbacks->navigate) return fail(execution, missing("navigate"));
      // A node without theta gets heading 0.0: x 1 and y 2 alone become {1, 2, 0}.
      Destination destination(position->map_id, {position->x, position->y, position->theta.value_or(0.0)},
                              node.sequence_id(), node.node_id());
      // Returning from the callback does not complete the request; the outcome is whatever gets
      // reported through the CommandExecution.
      callbacks->navigate(std::move(destination), CommandExecution(execution, draw(*counter)));
    });
  };
}

adapter::Adapter::ActionHandler action_handler(SharedCounter counter, SharedCallbacks callbacks) {
  return [counter = std::move(counter), callbacks = std::move(callbacks)](
             adapter::ActionRequest request, std::shared_ptr<adapter::ActionExecution> action_execution) {
    const std::shared_ptr<adapter::Execution> execution = std::move(action_execution);
    serve(execution, [&] {
      // Tested before the executor is looked at, so a pause never reaches action_executor, not
      // even when the stop callback is missing.
      if (request.action_type() == pause_action) {
        if (!callbacks->stop) return fail(execution, missing("stop"));
        callbacks->stop(draw(*counter));
        // The stop callback receives no execution to report on, so its normal return counts as
        // success. If it throws, this line is skipped and serve() reports the failure.
        if (execution) execution->report_success();
        return;
      }
      if (!callbacks->action_executor) return fail(execution, missing("action_executor"));
      // Encoded before draw() is called, so an exception during the conversion uses up no activity
      // id.
      nlohmann::json parameters = parameters_of(request);
      callbacks->action_executor(request.action_type(), std::move(parameters),
                                 CommandExecution(execution, draw(*counter)));
    });
  };
}

adapter::Adapter::LocalizeHandler localize_handler(SharedCounter counter, SharedCallbacks callbacks) {
  return
      [counter = std::move(counter), callbacks = std::move(callbacks)](
          adapter::LocalizationRequest request, std::shared_ptr<adapter::ActionExecution> action_execution) {
        const std::shared_ptr<adapter::Execution> execution = std::move(action_execution);
        serve(execution, [&] {
          if (!callbacks->localize) return fail(execution, missing("localize"));
          // A localization request supplies only a map and a pose, so no sequence or node id is
          // passed, unlike in navigate_handler().
          Destination destination(request.map_id(), {request.x(), request.y(), request.theta()});
          callbacks->localize(std::move(destination), CommandExecution(execution, draw(*counter)));
        });
      };
}

}  // namespace kestrun::rmf_migration
