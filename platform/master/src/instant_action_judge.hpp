#pragma once
// The decision on one instantActions message for one vehicle (the table in
// vda5050_master.hpp). Pure: reads the book (its lock held) and changes nothing.

#include <string>

#include "kestrun/master/decisions.hpp"
#include "kestrun/types/action.hpp"
#include "vehicle_book.hpp"

namespace kestrun::master::detail {

struct InstantActionPlan {
  enum class Step { Refuse, SendNow, Queue };
  InstantActionDecision decision = InstantActionDecision::ASSIGNED;
  Step step = Step::Refuse;
  std::string reason;
  std::string action_id;  // the action the reason is about, if one
  bool drop_front = false;
};

InstantActionPlan judge_instant_actions(const VehicleBook& book, const types::InstantActions& actions,
                                        bool broker_up);

}  // namespace kestrun::master::detail
