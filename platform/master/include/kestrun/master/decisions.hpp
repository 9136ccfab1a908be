#pragma once
// What the master control decides about a vehicle, an order or a set of instant actions.
//
// A result other than ASSIGNED carries exactly one WARNING error whose error_type is the
// decision's name (for example "AGV_OFFLINE") and whose references name the vehicle and the
// order or actions concerned. An ASSIGNED order may carry warnings too ("orderDropped" when a
// full queue dropped its oldest order).

#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrun/master/export.hpp"
#include "kestrun/types/status.hpp"

namespace kestrun::master {

// The operational state of one vehicle as the master judges it from its last messages.
enum class AGVState : std::int32_t {
  STATE_UNKNOWN,  // no State yet
  AVAILABLE,      // online, reporting, automatic, no e-stop, no FATAL error
  UNAVAILABLE,    // offline, timed out, not automatic or e-stopped
  ERROR,          // a FATAL error is reported
};

enum class OrderAssignmentDecision : std::int32_t {
  ASSIGNED,
  AGV_NOT_ONBOARDED,
  AGV_OFFLINE,
  AGV_NOT_READY,
  AGV_MODE_NOT_AUTO,
  AGV_POSITION_NOT_INITIALIZED,
  AGV_NO_STATE_YET,
  AGV_QUEUE_FULL,
  STITCH_REJECTED,
  STITCH_QUEUED,
  DUPLICATE_IGNORED,
};

enum class InstantActionDecision : std::int32_t {
  ASSIGNED,
  AGV_NOT_ONBOARDED,
  AGV_OFFLINE,
  DUPLICATE_ACTION_ID,
  AGV_QUEUE_FULL,
  HARD_ACTION_BLOCKED,
  ACTION_BLOCKED_BY_DRIVING,
  AGV_MODE_NOT_AUTO_FOR_ACTION,
  INVALID_CONTENT,
  AGV_CANNOT_PERFORM_ACTION,
  EXCEEDS_PROTOCOL_LIMITS,
};

struct OrderAssignmentResult {
  OrderAssignmentDecision decision;
  std::vector<types::Error> errors;
};

struct InstantActionAssignmentResult {
  InstantActionDecision decision;
  std::vector<types::Error> errors;
};

// The enumerator's name ("AGV_QUEUE_FULL"); "UNKNOWN" for a value that names none.
KESTRUN_MASTER_API std::string_view to_string(AGVState state);
KESTRUN_MASTER_API std::string_view to_string(OrderAssignmentDecision decision);
KESTRUN_MASTER_API std::string_view to_string(InstantActionDecision decision);

}  // namespace kestrun::master
