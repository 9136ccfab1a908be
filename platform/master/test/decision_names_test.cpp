// The names of the decisions as text: they are the error types that callers and logs match on.

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "kestrun/master/decisions.hpp"

namespace kestrun::master {
namespace {

// The expected texts are written out by hand, so changing what to_string returns for a listed
// decision fails here before it breaks callers that compare the text. A new enumerator is not
// noticed by itself: it needs its own row.
TEST(DecisionNames, OrderDecisionsAreNamedAsTheirEnumerators) {
  using D = OrderAssignmentDecision;
  const std::vector<std::pair<D, std::string_view>> names = {
      {D::ASSIGNED, "ASSIGNED"},
      {D::AGV_NOT_ONBOARDED, "AGV_NOT_ONBOARDED"},
      {D::AGV_OFFLINE, "AGV_OFFLINE"},
      {D::AGV_NOT_READY, "AGV_NOT_READY"},
      {D::AGV_MODE_NOT_AUTO, "AGV_MODE_NOT_AUTO"},
      {D::AGV_POSITION_NOT_INITIALIZED, "AGV_POSITION_NOT_INITIALIZED"},
      {D::AGV_NO_STATE_YET, "AGV_NO_STATE_YET"},
      {D::AGV_QUEUE_FULL, "AGV_QUEUE_FULL"},
      {D::STITCH_REJECTED, "STITCH_REJECTED"},
      {D::STITCH_QUEUED, "STITCH_QUEUED"},
      {D::DUPLICATE_IGNORED, "DUPLICATE_IGNORED"},
  };
  // EXPECT, not ASSERT, so that one wrong name does not hide others further down the table.
  for (const auto& [decision, name] : names) EXPECT_EQ(to_string(decision), name);
}

// Has its own table because the two enums share some names, such as ASSIGNED and AGV_QUEUE_FULL,
// but are separate types with separate to_string results. The alias D is local to each test and
// stands for a different enum in each.
TEST(DecisionNames, InstantActionDecisionsAreNamedAsTheirEnumerators) {
  using D = InstantActionDecision;
  const std::vector<std::pair<D, std::string_view>> names = {
      {D::ASSIGNED, "ASSIGNED"},
      {D::AGV_NOT_ONBOARDED, "AGV_NOT_ONBOARDED"},
      {D::AGV_OFFLINE, "AGV_OFFLINE"},
      {D::DUPLICATE_ACTION_ID, "DUPLICATE_ACTION_ID"},
      {D::AGV_QUEUE_FULL, "AGV_QUEUE_FULL"},
      {D::HARD_ACTION_BLOCKED, "HARD_ACTION_BLOCKED"},
      {D::ACTION_BLOCKED_BY_DRIVING, "ACTION_BLOCKED_BY_DRIVING"},
      {D::AGV_MODE_NOT_AUTO_FOR_ACTION, "AGV_MODE_NOT_AUTO_FOR_ACTION"},
      {D::INVALID_CONTENT, "INVALID_CONTENT"},
      {D::AGV_CANNOT_PERFORM_ACTION, "AGV_CANNOT_PERFORM_ACTION"},
      {D::EXCEEDS_PROTOCOL_LIMITS, "EXCEEDS_PROTOCOL_LIMITS"},
  };
  // The type of `decision` selects the to_string overload, so this loop checks the instant action
  // names even where the text equals an order decision's.
  for (const auto& [decision, name] : names) EXPECT_EQ(to_string(decision), name);
}

}  // namespace
}  // namespace kestrun::master
