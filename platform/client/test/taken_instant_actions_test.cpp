// What a vehicle remembers of the instant actions it took, so that one a master sends again is not
// run twice: the last 1,024, in little room however many came (a robot process holds a thousand
// vehicles, each taking instant actions for weeks).

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "../src/order_progress.hpp"

namespace kestrun::client::adapter::test {
namespace {

using detail::OrderProgress;

long heap_in_use() { return static_cast<long>(mallinfo2().uordblks); }

// As long as the UUIDs masters commonly use.
std::string action_id(int n) { return "5e0f8a9c-3b1d-4c7e-9a21-" + std::to_string(1000000000000 + n); }

types::Action beep(int n) {
  types::Action action;
  action.action_type = "beep";
  action.action_id = action_id(n);
  return action;
}

TEST(TakenInstantActionsTest, TheLastThousandOfTenThousandAreRememberedInLittleRoom) {
  constexpr int taken = 10000;
  constexpr int remembered = static_cast<int>(OrderProgress::remembered_instant_actions);
  OrderProgress progress;
  const long before = heap_in_use();
  for (int n = 0; n < taken; ++n) progress.add_action(beep(n), types::ActionStatus::FINISHED);
  const long growth = heap_in_use() - before;

  for (int n = taken - remembered; n < taken; ++n) ASSERT_TRUE(progress.has_instant_action(action_id(n))) << n;
  int still_known = 0;
  for (int n = 0; n < taken - remembered; ++n) still_known += progress.has_instant_action(action_id(n)) ? 1 : 0;
  EXPECT_EQ(still_known, 0);
  EXPECT_FALSE(progress.has_instant_action(action_id(taken)));  // never taken

  // The remembered ids and the few ended action states kept for the State. (Allocators that
  // keep no such count, as under AddressSanitizer, report no growth.)
  EXPECT_LT(growth, 32 * 1024) << "bytes held after " << taken << " instant actions";
}

}  // namespace
}  // namespace kestrun::client::adapter::test
