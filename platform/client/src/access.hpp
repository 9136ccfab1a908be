#pragma once
// What the client adapter reaches inside its public classes.

#include <memory>
#include <optional>
#include <string>

#include "kestrun/client/adapter/execution.hpp"
#include "kestrun/client/adapter/pose.hpp"
#include "kestrun/client/adapter/state_manager.hpp"
#include "kestrun/types/state.hpp"
#include "mailbox.hpp"

namespace kestrun::client::adapter::detail {

struct StateManagerAccess {
  // A manager whose setters wake `mailbox`.
  static std::shared_ptr<StateManager> make(std::shared_ptr<Mailbox> mailbox);
  // The parts of the State the vehicle's program reports (everything but the order's parts).
  static types::State reported(const StateManager& manager);
  static bool paused(const StateManager& manager);
  static std::optional<Transformation> transformation(const StateManager& manager, const std::string& map_id);
};

struct ExecutionAccess {
  // Marks `execution` cancelled unless it has an outcome already; true when it did.
  static bool cancel(Execution& execution);
};

// Executions whose reports reach the worker as Report{key, ...}.
std::shared_ptr<OrderExecution> make_order_execution(std::weak_ptr<Mailbox> mailbox, std::uint64_t key);
std::shared_ptr<ActionExecution> make_action_execution(std::weak_ptr<Mailbox> mailbox, std::uint64_t key);

}  // namespace kestrun::client::adapter::detail
