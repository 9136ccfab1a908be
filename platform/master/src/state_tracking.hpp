#pragma once
// What one incoming State changes in a vehicle's book, and the events it gives, in the order
// they fire. Runs with the book's lock held; the events fire after it is released.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/types/enums.hpp"
#include "kestrun/types/load.hpp"
#include "kestrun/types/state.hpp"
#include "vehicle_book.hpp"

namespace kestrun::master::detail {

struct StateEvents {
  bool resumed = false;
  std::optional<std::pair<types::OperatingMode, types::OperatingMode>> mode;  // (old, new)
  std::optional<bool> driving;
  std::optional<bool> paused;
  std::optional<std::vector<types::Load>> loads;
  std::vector<types::Error> appeared;
  std::vector<std::pair<std::string, std::vector<types::Error>>> rejected;  // (order id, errors)
  std::vector<types::Error> resolved;
  bool new_base_requested = false;
  std::optional<std::string> node_reached;
  std::optional<std::string> order_complete;
};

// Stores `state` as the vehicle's last State and returns the events it gives. Also notes
// which order and instant actions the vehicle now shows (and what it lacks, delivery.hpp), and,
// when the vehicle left automatic mode, sets both queues aside. An order seen to end is complete
// only at its last node (reached_order_end); otherwise the errors naming it reject it. The first
// State of a vehicle gives only errors_appeared (its state event always fires). The caller has
// checked the State's header (sender_checks.hpp).
StateEvents track_state(VehicleBook& book, std::shared_ptr<const types::State> state, Clock::time_point now);

}  // namespace kestrun::master::detail
