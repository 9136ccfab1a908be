#pragma once
// The order as the vehicle works through it: what to do next, and the order's part of the State
// (order id, last node, node and edge states, action states, the adapter's errors).
//
// Single-threaded: only the adapter's worker uses it. Every operation costs time in proportion
// to what it adds or removes, never to the length of the order, so driving through an order is
// linear overall.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"

#include "../../shared/remembered_digests.hpp"
#include "error_list.hpp"

namespace kestrun::client::adapter::detail {

// One thing for the vehicle to do: run an action, or drive to a node over the edge before it.
struct Step {
  enum class Kind { ACTION, NAVIGATE };
  Kind kind = Kind::ACTION;
  types::Action action;             // ACTION
  std::uint64_t action_slot{};      // ACTION: its action state
  types::Node node;                 // NAVIGATE
  std::optional<types::Edge> edge;  // NAVIGATE: none for the order's first node
};

// How an arriving order is to be taken.
struct Verdict {
  enum class Kind { ACCEPT, STITCH, IGNORE, REFUSE };
  Kind kind = Kind::REFUSE;
  std::optional<types::Error> error;  // REFUSE
};

// A WARNING error of `type` with `description` and references (key, value) in the given order.
types::Error make_error(std::string type, std::string description,
                        std::vector<std::pair<std::string, std::string>> references);

class OrderProgress {
 public:
  // `busy`: a request of the order still runs.
  Verdict judge(const types::Order& order, bool busy) const;
  // A new order: replaces the previous one's states; its first node counts as reached.
  void accept(types::Order order);
  // An update whose first node is the last released node: replaces the horizon.
  void stitch(types::Order order);

  bool has_steps() const noexcept { return !steps_.empty(); }
  const Step& next_step() const { return steps_.front(); }
  Step take_step();

  void set_action_status(std::uint64_t slot, types::ActionStatus status,
                         std::optional<std::string> result_description = std::nullopt);
  // Node reached (over `edge`): its state and the edge's go, it becomes the last node.
  void node_reached(const types::Node& node, const std::optional<types::Edge>& edge);
  // Ends the order's remaining work: node and edge states cleared, waiting actions FAILED with
  // `reason`, no further update stitches. The running request is the caller's.
  void end_order(const std::string& reason);
  void set_last_node(std::string node_id);

  // An instant action's state, in `status`. Ended instant actions do not pile up: a
  // "stateRequest" leaves once a State has reported it (state_reported), and beyond
  // `max_ended_instant_actions` the oldest ended ones go.
  std::uint64_t add_action(const types::Action& action, types::ActionStatus status);
  // An instant action with this id was taken lately: it runs, or it ended (its state may be gone,
  // cleared by a new order, while the master that missed every State showing it sends it again).
  // The last `remembered_instant_actions` ids count, kept as digests (8 KiB a vehicle when full,
  // where the ids themselves took 100 to 200 KiB).
  bool has_instant_action(const std::string& action_id) const;
  // Repeats collapse and the list is capped (ErrorList).
  void add_error(types::Error error) { errors_.add(std::move(error)); }

  // A State filled from here was published.
  void state_reported();

  static constexpr std::size_t max_ended_instant_actions = 16;
  static constexpr std::size_t remembered_instant_actions = 1024;

  const std::string& order_id() const noexcept { return order_id_; }
  std::uint32_t order_update_id() const noexcept { return order_update_id_; }

  // Writes the order's part into `state`; action states and errors go before those already there.
  void fill(types::State& state) const;

 private:
  struct ActionEntry {
    types::ActionState state;
    bool instant = false;
  };

  void release_steps(const types::Order& order, std::size_t first_node);
  std::uint64_t add_action_state(const types::Action& action, types::ActionStatus status);
  std::uint64_t add_entry(const types::Action& action, types::ActionStatus status, bool instant);
  void instant_ended(std::uint64_t slot);

  bool has_order_ = false;
  bool open_for_updates_ = false;
  std::string order_id_;
  std::uint32_t order_update_id_{};
  std::optional<std::string> zone_set_id_;
  std::string last_released_node_id_;
  std::uint32_t last_released_sequence_id_{};
  std::string last_node_id_;
  std::uint32_t last_node_sequence_id_{};
  std::deque<types::NodeState> node_states_;
  std::deque<types::EdgeState> edge_states_;
  std::map<std::uint64_t, ActionEntry> action_states_;  // by slot, in the order they came
  std::uint64_t next_slot_ = 0;
  std::deque<std::uint64_t> ended_instants_;  // slots of ended instant actions, oldest first
  std::unordered_set<std::string> order_action_ids_;
  kestrun::detail::RememberedDigests taken_instant_ids_{remembered_instant_actions};
  ErrorList errors_;
  std::deque<Step> steps_;
};

}  // namespace kestrun::client::adapter::detail
