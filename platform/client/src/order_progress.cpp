// Order acceptance, stitching and the order's part of the State.

#include "order_progress.hpp"

#include <algorithm>
#include <utility>

#include "order_validation.hpp"

namespace kestrun::client::adapter::detail {

// Without references the optional field stays unset instead of holding an empty list.
types::Error make_error(std::string type, std::string description,
                        std::vector<std::pair<std::string, std::string>> references) {
  types::Error error;
  error.error_type = std::move(type);
  error.error_description = std::move(description);
  error.error_level = types::ErrorLevel::WARNING;
  if (!references.empty()) {
    error.error_references.emplace();
    for (auto& [key, value] : references)
      error.error_references->push_back({std::move(key), std::move(value)});
  }
  return error;
}

namespace {

// ErrorList leaves "headerId" out when it compares errors, so the same refused update sent again
// under a new header replaces its earlier error instead of adding one.
std::vector<std::pair<std::string, std::string>> order_references(const types::Order& order) {
  return {{"headerId", std::to_string(order.header.header_id)},
          {"orderId", order.order_id},
          {"orderUpdateId", std::to_string(order.order_update_id)}};
}

types::NodeState node_state(const types::Node& node) {
  types::NodeState state;
  state.node_id = node.node_id;
  state.sequence_id = node.sequence_id;
  state.node_description = node.node_description;
  state.node_position = node.node_position;
  state.released = node.released;
  return state;
}

types::EdgeState edge_state(const types::Edge& edge) {
  types::EdgeState state;
  state.edge_id = edge.edge_id;
  state.sequence_id = edge.sequence_id;
  state.edge_description = edge.edge_description;
  state.released = edge.released;
  state.trajectory = edge.trajectory;
  return state;
}

bool ended(types::ActionStatus status) {
  return status == types::ActionStatus::FINISHED || status == types::ActionStatus::FAILED;
}

}  // namespace

// Decides without changing anything; accept or stitch then does the work. Both read nodes.front()
// and edges[i - 1] unchecked, so an order that gets that far needs at least one node and an edge
// between each two neighbours.
Verdict OrderProgress::judge(const types::Order& order, bool busy) const {
  using Kind = Verdict::Kind;
  if (auto fault = structural_fault(order)) {
    return {Kind::REFUSE, make_error("validationError", "order " + order.order_id + " is invalid: " + *fault,
                                     order_references(order))};
  }
  if (!has_order_ || order.order_id != order_id_) {
    if (busy) {
      return {Kind::REFUSE,
              make_error("orderError",
                         "order " + order.order_id + " refused: order " + order_id_ + " is still running",
                         order_references(order))};
    }
    return {Kind::ACCEPT, std::nullopt};
  }
  // A repeat of the current update is dropped without an error and without comparing its contents.
  // This comes before the open_for_updates_ check, so a repeat of a cancelled order is ignored
  // too, not refused.
  if (order.order_update_id == order_update_id_) return {Kind::IGNORE, std::nullopt};
  // Updates may skip numbers: at update 3, update 2 is refused here, while 4 or 7 goes on to the
  // checks below.
  if (order.order_update_id < order_update_id_) {
    return {Kind::REFUSE,
            make_error("orderUpdateError",
                       "update " + std::to_string(order.order_update_id) + " of order " + order.order_id +
                           " is older than the current update " + std::to_string(order_update_id_),
                       order_references(order))};
  }
  // end_order closes the order and accept opens the next one, so a cancelled order cannot be
  // continued under its own orderId.
  if (!open_for_updates_) {
    return {Kind::REFUSE, make_error("orderUpdateError",
                                     "update " + std::to_string(order.order_update_id) + " of order " +
                                         order.order_id + " refused: the order was cancelled or aborted",
                                     order_references(order))};
  }
  const auto& first = order.nodes.front();
  // Both id and sequenceId must match, since a route may pass the same node twice. With A (0) and
  // B (2) released and C (4) not, an update has to start at B with sequenceId 2.
  if (first.node_id != last_released_node_id_ || first.sequence_id != last_released_sequence_id_) {
    return {Kind::REFUSE, make_error("orderUpdateError",
                                     "update " + std::to_string(order.order_update_id) + " of order " +
                                         order.order_id + " starts at node " + first.node_id +
                                         " (sequenceId " + std::to_string(first.sequence_id) +
                                         ") instead of the last released node " + last_released_node_id_ +
                                         " (sequenceId " + std::to_string(last_released_sequence_id_) + ")",
                                     order_references(order))};
  }
  return {Kind::STITCH, std::nullopt};
}

// Replaces the previous order entirely; call it only after judge returned ACCEPT, as steps still
// waiting are discarded without a FAILED status.
void OrderProgress::accept(types::Order order) {
  errors_.clear();
  // The previous order's action states go; instant actions still running stay.
  std::erase_if(action_states_, [](const auto& entry) {
    // The order's entries go whatever their status, instant ones only once ended. A running
    // instant action keeps its slot, so its later result still finds its entry.
    return !entry.second.instant || ended(entry.second.state.action_status);
  });
  // The entries of these slots were just erased, so the queue has to be emptied with them.
  ended_instants_.clear();
  order_action_ids_.clear();
  node_states_.clear();
  edge_states_.clear();
  steps_.clear();

  has_order_ = true;
  open_for_updates_ = true;
  order_id_ = std::move(order.order_id);
  order_update_id_ = order.order_update_id;
  zone_set_id_ = std::move(order.zone_set_id);

  const auto& first = order.nodes.front();
  // The vehicle counts as standing on the first node already: it becomes the last node at once,
  // and no drive step or node state is made for it.
  last_node_id_ = first.node_id;
  last_node_sequence_id_ = first.sequence_id;
  for (const auto& action : first.actions) {
    Step step;
    step.action = action;
    step.action_slot = add_action_state(action, types::ActionStatus::WAITING);
    steps_.push_back(std::move(step));
  }
  release_steps(order, 1);
}

// Extends the running order: steps still waiting stay queued and new ones go behind them. The
// unreleased tail of the states is cut first, because the update sends that part anew. With B
// released and C not, an update B, C, D removes the old C, and release_steps then adds C and D.
void OrderProgress::stitch(types::Order order) {
  errors_.clear();
  order_update_id_ = order.order_update_id;
  zone_set_id_ = std::move(order.zone_set_id);
  while (!node_states_.empty() && !node_states_.back().released) node_states_.pop_back();
  while (!edge_states_.empty() && !edge_states_.back().released) edge_states_.pop_back();
  // The stitching node's actions that the base did not have yet run once it is reached.
  for (const auto& action : order.nodes.front().actions) {
    // order_action_ids_ holds the ids of all the order's actions since accept, so an action the
    // update repeats at the stitching node does not run twice.
    if (order_action_ids_.contains(action.action_id)) continue;
    Step step;
    step.action = action;
    step.action_slot = add_action_state(action, types::ActionStatus::WAITING);
    steps_.push_back(std::move(step));
  }
  // Starts at 1 because node 0 is the stitching node, whose state was added, or passed, before.
  release_steps(order, 1);
}

// Node and edge states from `first_node` on, and the steps of the released part: per node the
// actions of the edge before it, the drive there, then the node's actions.
void OrderProgress::release_steps(const types::Order& order, std::size_t first_node) {
  const auto& nodes = order.nodes;
  const auto& edges = order.edges;
  // Unreleased nodes get states as well, so that the State shows the planned route; edges[i - 1]
  // is the edge that leads to nodes[i].
  for (std::size_t i = first_node; i < nodes.size(); ++i) {
    edge_states_.push_back(edge_state(edges[i - 1]));
    node_states_.push_back(node_state(nodes[i]));
  }
  // Runs from 0, not from `first_node`: an order with a single released node must still record it
  // as the point where the next update joins.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].released) {
      last_released_node_id_ = nodes[i].node_id;
      last_released_sequence_id_ = nodes[i].sequence_id;
    }
  }
  // Stops at the first unreleased node. With A and B released and C not, steps are made for B
  // only, while B and C both have states.
  for (std::size_t i = first_node; i < nodes.size() && nodes[i].released; ++i) {
    const auto& edge = edges[i - 1];
    for (const auto& action : edge.actions) {
      Step step;
      step.action = action;
      step.action_slot = add_action_state(action, types::ActionStatus::WAITING);
      steps_.push_back(std::move(step));
    }
    Step drive;
    drive.kind = Step::Kind::NAVIGATE;
    // The step takes its own copies, since it may run long after `order` is gone.
    drive.node = nodes[i];
    drive.edge = edge;
    steps_.push_back(std::move(drive));
    for (const auto& action : nodes[i].actions) {
      Step step;
      step.action = action;
      step.action_slot = add_action_state(action, types::ActionStatus::WAITING);
      steps_.push_back(std::move(step));
    }
  }
}

// Also notes the id for stitch to check. Instant actions go through add_action instead, so their
// ids never hide an action of the order.
std::uint64_t OrderProgress::add_action_state(const types::Action& action, types::ActionStatus status) {
  order_action_ids_.insert(action.action_id);
  return add_entry(action, status, false);
}

// The id's digest is remembered apart from the entry, and accept does not clear it, so
// has_instant_action still recognises an id after its state has left the list.
std::uint64_t OrderProgress::add_action(const types::Action& action, types::ActionStatus status) {
  taken_instant_ids_.add(kestrun::detail::digest_of(action.action_id));
  const std::uint64_t slot = add_entry(action, status, true);
  // An action entered as already ended must be queued here, because set_action_status would see no
  // change to an ended status later.
  if (ended(status)) instant_ended(slot);
  return slot;
}

bool OrderProgress::has_instant_action(const std::string& action_id) const {
  return taken_instant_ids_.contains(kestrun::detail::digest_of(action_id));
}

// Slots only grow, which makes the end of the map the right hint and lists action states in order
// of arrival. A slot is not reused, so an outdated one finds nothing rather than another action.
std::uint64_t OrderProgress::add_entry(const types::Action& action, types::ActionStatus status, bool instant) {
  ActionEntry entry;
  entry.state.action_id = action.action_id;
  entry.state.action_type = action.action_type;
  entry.state.action_description = action.action_description;
  entry.state.action_status = status;
  entry.instant = instant;
  const std::uint64_t slot = next_slot_++;
  action_states_.emplace_hint(action_states_.end(), slot, std::move(entry));
  return slot;
}

// Keeps the newest max_ended_instant_actions ended entries; beyond that the one that ended first
// leaves the State.
void OrderProgress::instant_ended(std::uint64_t slot) {
  ended_instants_.push_back(slot);
  while (ended_instants_.size() > max_ended_instant_actions) {
    action_states_.erase(ended_instants_.front());
    ended_instants_.pop_front();
  }
}

// To be called once a State carrying these entries is out; earlier, the master would not see the
// request end. A "stateRequest" that has not ended is not in the queue and stays.
void OrderProgress::state_reported() {
  // A "stateRequest" only asks for the State that reported it.
  std::erase_if(ended_instants_, [&](std::uint64_t slot) {
    const auto it = action_states_.find(slot);
    if (it == action_states_.end()) return true;
    if (it->second.state.action_type != "stateRequest") return false;
    action_states_.erase(it);
    return true;
  });
}

// Needs a waiting step: front() on an empty queue is undefined. The step taken is no longer
// reached by end_order, so whoever takes it must settle its status.
Step OrderProgress::take_step() {
  Step step = std::move(steps_.front());
  steps_.pop_front();
  return step;
}

// An unknown slot is ignored, as when a result arrives for an action whose entry accept has
// already removed. Without a `result_description` the earlier text stays.
void OrderProgress::set_action_status(std::uint64_t slot, types::ActionStatus status,
                                      std::optional<std::string> result_description) {
  const auto it = action_states_.find(slot);
  if (it == action_states_.end()) return;
  auto& [state, instant] = it->second;
  // Worked out before the status is overwritten, so that a second ending, such as FAILED after
  // FINISHED, does not queue the slot twice.
  const bool ending = ended(status) && !ended(state.action_status);
  state.action_status = status;
  if (result_description) {
    // The program's text: any bytes would stop every State from being encoded.
    state.result_description = bounded_text(*result_description, ErrorList::max_description_bytes);
  }
  if (instant && ending) instant_ended(slot);
}

// States are matched by sequenceId, not by id, and only at the front. If the front is a different
// one, as after end_order emptied the lists, the last node is still updated and no state is
// removed.
void OrderProgress::node_reached(const types::Node& node, const std::optional<types::Edge>& edge) {
  last_node_id_ = node.node_id;
  last_node_sequence_id_ = node.sequence_id;
  // Released nodes are reached in order, so their states leave from the front.
  if (edge && !edge_states_.empty() && edge_states_.front().sequence_id == edge->sequence_id) {
    edge_states_.pop_front();
  }
  if (!node_states_.empty() && node_states_.front().sequence_id == node.sequence_id) {
    node_states_.pop_front();
  }
}

// Fails the actions still waiting. The order's id and update number stay, so the State goes on
// naming it and judge can tell a repeat from a new order.
void OrderProgress::end_order(const std::string& reason) {
  // Statuses are set while steps_ still holds the slots; after the clear they could not be found.
  for (const auto& step : steps_) {
    if (step.kind == Step::Kind::ACTION)
      set_action_status(step.action_slot, types::ActionStatus::FAILED, reason);
  }
  steps_.clear();
  node_states_.clear();
  edge_states_.clear();
  open_for_updates_ = false;
}

// For a node that does not come from an order's route, hence sequenceId 0.
void OrderProgress::set_last_node(std::string node_id) {
  last_node_id_ = std::move(node_id);
  last_node_sequence_id_ = 0;
}

// The order's fields and the node and edge states overwrite what `state` holds, while action
// states and errors are merged with those already in it.
void OrderProgress::fill(types::State& state) const {
  state.order_id = order_id_;
  state.order_update_id = order_update_id_;
  state.zone_set_id = zone_set_id_;
  state.last_node_id = last_node_id_;
  state.last_node_sequence_id = last_node_sequence_id_;
  state.node_states.assign(node_states_.begin(), node_states_.end());
  state.edge_states.assign(edge_states_.begin(), edge_states_.end());

  // Built apart so that the adapter's own action states come first and those already in `state`
  // follow. With 3 here and 2 there, the result has 5, in that order.
  std::vector<types::ActionState> action_states;
  action_states.reserve(action_states_.size() + state.action_states.size());
  for (const auto& [slot, entry] : action_states_) action_states.push_back(entry.state);
  for (auto& action_state : state.action_states) action_states.push_back(std::move(action_state));
  state.action_states = std::move(action_states);

  // Inserted at the front, ahead of errors already in `state`, oldest first.
  const auto& errors = errors_.items();
  if (!errors.empty()) state.errors.insert(state.errors.begin(), errors.begin(), errors.end());
}

}  // namespace kestrun::client::adapter::detail
