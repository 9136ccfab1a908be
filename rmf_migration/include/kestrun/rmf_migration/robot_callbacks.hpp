#pragma once
// The four functions through which a robot's requests reach the fleet adapter.
//
// Any of them may be empty. A request whose function is empty fails with "no <name> callback"
// instead of being delivered; a robot without `localize` does not take localization requests
// at all. The functions are called on the vehicle-side client library's threads, one request
// at a time per robot; an exception leaving one fails that request with the exception's text.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "kestrun/rmf_migration/activity_identifier.hpp"
#include "kestrun/rmf_migration/command_execution.hpp"
#include "kestrun/rmf_migration/destination.hpp"

namespace kestrun::rmf_migration {

class RobotCallbacks {
 public:
  // Drive to the destination (a node of an order).
  using Navigate = std::function<void(Destination, CommandExecution)>;
  // Pause ("startPause"); the action is reported finished when this returns.
  using Stop = std::function<void(ActivityIdentifierPtr)>;
  // Run any other action: its type, its parameters (null, or an array of {"key", "value"}
  // objects in the order of the request) and the handle to report on.
  using ActionExecutor = std::function<void(std::string, nlohmann::json, CommandExecution)>;
  // Take the destination as the robot's current pose.
  using Localize = std::function<void(Destination, CommandExecution)>;

  RobotCallbacks(Navigate navigate, Stop stop, ActionExecutor action_executor)
      : navigate_(std::move(navigate)),
        stop_(std::move(stop)),
        action_executor_(std::move(action_executor)) {}

  // References, so that a holder of Python callables can show them to the garbage collector.
  const Navigate& navigate() const { return navigate_; }
  const Stop& stop() const { return stop_; }
  const ActionExecutor& action_executor() const { return action_executor_; }
  const Localize& localize() const { return localize_; }

  RobotCallbacks& set_localize(Localize localize) {
    localize_ = std::move(localize);
    return *this;
  }

 private:
  Navigate navigate_;
  Stop stop_;
  ActionExecutor action_executor_;
  Localize localize_;
};

}  // namespace kestrun::rmf_migration
