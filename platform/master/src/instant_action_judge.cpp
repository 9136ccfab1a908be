/*
 * Decides what becomes of an instant-actions message and returns a plan: refuse it, send it now or
 * queue it. The checks run in a fixed order and the first failure gives the reason, so one bad
 * action refuses the whole message. Checks that need a factsheet or a State are passed over while
 * the book has none. Nothing here changes the book or locks it, so the caller must keep it from
 * changing during the call and carry out the plan itself.
 */
#include "instant_action_judge.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "vehicle_rules.hpp"

namespace kestrun::master::detail {

namespace {

using Decision = InstantActionDecision;
using Step = InstantActionPlan::Step;
using types::BlockingType;

// An empty action_id means that the refusal concerns the message as a whole, or an action that has
// no id to name.
InstantActionPlan refuse(Decision decision, std::string reason, std::string action_id = {}) {
  return InstantActionPlan{decision, Step::Refuse, std::move(reason), std::move(action_id), false};
}

bool is_one_of(const std::string& type, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

bool allowed_in_any_mode(const types::Action& action) {
  return is_one_of(action.action_type, {"stateRequest", "factsheetRequest"});
}

// NONE and SOFT pass whatever the type. A HARD startPause passes as well, while any HARD action
// outside the three types is refused.
bool allowed_while_driving(const types::Action& action) {
  return action.blocking_type != BlockingType::HARD ||
         is_one_of(action.action_type, {"cancelOrder", "startPause", "stopPause"});
}

// An enum variable can hold a number that none of its names stands for, for instance after a cast.
bool is_known_blocking_type(BlockingType type) {
  return type == BlockingType::NONE || type == BlockingType::SOFT || type == BlockingType::HARD;
}

std::optional<InstantActionPlan> check_content(const types::InstantActions& message) {
  if (message.actions.empty()) return refuse(Decision::INVALID_CONTENT, "the message holds no action");
  // The views point into the message's own strings, which outlive this set, so no id is copied.
  std::set<std::string_view> ids;
  for (const auto& action : message.actions) {
    if (action.action_type.empty())
      return refuse(Decision::INVALID_CONTENT, "an action has no type", action.action_id);
    if (action.action_id.empty()) return refuse(Decision::INVALID_CONTENT, "an action has no id");
    // insert() gives false for an id already present: with "a", "b", "a" the third action is
    // refused.
    if (!ids.insert(action.action_id).second) {
      return refuse(Decision::INVALID_CONTENT, "an action id occurs twice", action.action_id);
    }
    if (!is_known_blocking_type(action.blocking_type)) {
      return refuse(Decision::INVALID_CONTENT, "an action's blocking type names none", action.action_id);
    }
  }
  return std::nullopt;
}

std::optional<InstantActionPlan> check_factsheet(const types::Factsheet& factsheet,
                                                 const types::InstantActions& message) {
  const auto& arrays = factsheet.protocol_limits.max_array_lens;
  const auto& strings = factsheet.protocol_limits.max_string_lens;
  // An absent limit is not checked. The limit itself is allowed: with 5, five actions pass and six
  // are refused.
  if (arrays.instant_actions && message.actions.size() > *arrays.instant_actions) {
    return refuse(Decision::EXCEEDS_PROTOCOL_LIMITS,
                  "more than " + std::to_string(*arrays.instant_actions) + " actions");
  }
  for (const auto& action : message.actions) {
    // A missing parameter list counts as zero parameters.
    const std::size_t parameters = action.action_parameters ? action.action_parameters->size() : 0;
    if (arrays.actions_actions_parameters && parameters > *arrays.actions_actions_parameters) {
      return refuse(Decision::EXCEEDS_PROTOCOL_LIMITS,
                    "more than " + std::to_string(*arrays.actions_actions_parameters) + " parameters",
                    action.action_id);
    }
    if (strings.id_len && action.action_id.size() > *strings.id_len) {
      return refuse(Decision::EXCEEDS_PROTOCOL_LIMITS,
                    "an action id longer than " + std::to_string(*strings.id_len) + " characters",
                    action.action_id);
    }
  }
  const auto& offered = factsheet.protocol_features.agv_actions;
  // An empty list is taken as the factsheet saying nothing about actions, not as a vehicle that
  // can do none.
  if (offered.empty()) return std::nullopt;
  for (const auto& action : message.actions) {
    // Type and INSTANT scope must meet in the same entry; the right type offered only for other
    // scopes does not count.
    const bool can = std::any_of(offered.begin(), offered.end(), [&](const types::AGVAction& a) {
      return a.action_type == action.action_type &&
             std::find(a.action_scopes.begin(), a.action_scopes.end(), types::ActionScope::INSTANT) !=
                 a.action_scopes.end();
    });
    if (!can) {
      return refuse(Decision::AGV_CANNOT_PERFORM_ACTION,
                    "the factsheet offers no instant action '" + action.action_type + "'", action.action_id);
    }
  }
  return std::nullopt;
}

bool is_reported(const types::State& state, const std::string& action_id) {
  return std::any_of(state.action_states.begin(), state.action_states.end(),
                     [&](const types::ActionState& a) { return a.action_id == action_id; });
}

bool is_queued(const VehicleBook& book, const std::string& action_id) {
  // Both queues count, since an id still waiting in either is already taken.
  for (const auto* queue : {&book.instant_actions, &book.set_aside_instant_actions}) {
    for (const auto& message : *queue) {
      for (const auto& action : message.actions) {
        if (action.action_id == action_id) return true;
      }
    }
  }
  return false;
}

}  // namespace

InstantActionPlan judge_instant_actions(const VehicleBook& book, const types::InstantActions& message,
                                        bool broker_up) {
  if (!is_online(book)) return refuse(Decision::AGV_OFFLINE, "the vehicle is not online");
  if (auto refused = check_content(message)) return *refused;
  if (book.factsheet) {
    if (auto refused = check_factsheet(*book.factsheet, message)) return *refused;
  }
  // An id sent before, even long ago, is one the vehicle would skip as taken already.
  for (const auto& action : message.actions) {
    // An id is taken when the last State reports it, or when it is open, queued or was sent
    // before.
    if ((book.state && is_reported(*book.state, action.action_id)) ||
        book.open_instant_actions.contains(action.action_id) || is_queued(book, action.action_id) ||
        book.sent_instant_action_ids.contains(action.action_id)) {
      return refuse(Decision::DUPLICATE_ACTION_ID, "the action id was used already", action.action_id);
    }
  }
  if (book.state) {
    const types::State& state = *book.state;
    for (const auto& action : message.actions) {
      if (!is_automatic(state.operating_mode) && !allowed_in_any_mode(action)) {
        return refuse(Decision::AGV_MODE_NOT_AUTO_FOR_ACTION,
                      "the vehicle is neither in AUTOMATIC nor in SEMIAUTOMATIC mode", action.action_id);
      }
    }
    // A second loop, so that a mode refusal of any action wins over a driving one. Outside the
    // automatic modes, a driving vehicle given a HARD stateRequest and then another action gets
    // the mode as reason; a single loop would stop at the stateRequest.
    for (const auto& action : message.actions) {
      if (state.driving && !allowed_while_driving(action)) {
        return refuse(Decision::ACTION_BLOCKED_BY_DRIVING, "a HARD action while the vehicle drives",
                      action.action_id);
      }
    }
  }
  // Looks at open actions only. HARD actions still in a queue, or several within this message, do
  // not block here.
  const bool hard_runs =
      std::any_of(book.open_instant_actions.begin(), book.open_instant_actions.end(),
                  [](const auto& open) { return open.second.action.blocking_type == BlockingType::HARD; });
  if (hard_runs) {
    for (const auto& action : message.actions) {
      if (action.blocking_type == BlockingType::HARD) {
        return refuse(Decision::HARD_ACTION_BLOCKED, "an earlier HARD instant action still runs",
                      action.action_id);
      }
    }
  }
  // Even with the broker up, a message goes out directly only when none waits; otherwise it would
  // overtake the earlier ones.
  if (broker_up && book.instant_actions.empty())
    return InstantActionPlan{Decision::ASSIGNED, Step::SendNow, {}, {}, false};
  // With a size of 0 nothing can be queued, even if drop_oldest is set, as there is no older
  // message to give way.
  if (book.max_queue_size == 0 || (book.instant_actions.size() >= book.max_queue_size && !book.drop_oldest)) {
    return refuse(Decision::AGV_QUEUE_FULL, "the broker connection is down and the queue is full");
  }
  // The last value tells the caller that the queue is full and the oldest must make room: with a
  // size of 10 it is true at 10 waiting messages and false at 9.
  return InstantActionPlan{
      Decision::ASSIGNED, Step::Queue, {}, {}, book.instant_actions.size() >= book.max_queue_size};
}

}  // namespace kestrun::master::detail
