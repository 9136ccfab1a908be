#pragma once
// The decision on one order for one vehicle (the table in vda5050_master.hpp), with where the
// order goes. Pure: reads the book (its lock held) and changes nothing.

#include <cstddef>
#include <string>

#include "kestrun/master/decisions.hpp"
#include "kestrun/types/order.hpp"
#include "vehicle_book.hpp"

namespace kestrun::master::detail {

struct OrderPlan {
  enum class Step {
    Refuse,    // the decision is the answer; nothing is sent or queued
    SendNow,   // publish at once
    Append,    // queue at the back (after dropping the front when drop_front)
    InsertAt,  // queue at `position`, an update right behind its base
    AwaitBase, // an update of a base on its way: held until a State shows the base
  };
  OrderAssignmentDecision decision = OrderAssignmentDecision::ASSIGNED;
  Step step = Step::Refuse;
  std::string reason;  // why, for a decision other than ASSIGNED
  std::size_t position = 0;
  bool drop_front = false;
};

OrderPlan judge_order(const VehicleBook& book, const types::Order& order, bool broker_up);

}  // namespace kestrun::master::detail
