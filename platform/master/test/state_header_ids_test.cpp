// Which States the master applies by their header ids: replays and old copies stay dropped, and
// no State, however far ahead, locks a vehicle out for more than a few States.

#include "../src/state_header_ids.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kestrun::master::test {
namespace {

using detail::StateHeaderIds;
using Verdict = StateHeaderIds::Verdict;

constexpr std::uint32_t step = StateHeaderIds::longest_step;

struct IdCase {
  const char* name;
  std::vector<std::uint32_t> ids;
  std::string applied;  // per id: 'A' applied, 'F' applied as the new count, '-' dropped
};

void PrintTo(const IdCase& c, std::ostream* out) { *out << c.name; }

class StateHeaderIdsTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(StateHeaderIdsTest, AppliesAndDrops) {
  StateHeaderIds ids;
  std::string applied;
  for (const std::uint32_t id : GetParam().ids) {
    switch (ids.judge(id)) {
      case Verdict::Apply:
        applied += 'A';
        break;
      case Verdict::Follow:
        applied += 'F';
        break;
      case Verdict::NotNewer:
      case Verdict::TooFarAhead:
        applied += '-';
        break;
    }
  }
  EXPECT_EQ(applied, GetParam().applied);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StateHeaderIdsTest,
    ::testing::Values(IdCase{"in_order_from_anywhere", {7, 8, 9, 11}, "AAAA"},
                      IdCase{"replayed_copies_fire_nothing_again", {0, 1, 2, 1, 2, 2, 0, 3}, "AAA----A"},
                      IdCase{
                          "counting_on_past_the_top_of_the_range", {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, "AAAA"},
                      IdCase{"a_gap_the_master_missed_within_a_step", {10, 10 + step, 11 + step}, "AAA"},
                      // One State far ahead is not followed: the real ones go on being applied.
                      IdCase{"one_far_ahead", {10, 10 + (1u << 30), 11, 12, 13}, "A-AAA"},
                      IdCase{"one_half_the_range_ahead", {10, 10 + (1u << 31), 11}, "A-A"},
                      // One just within a step is applied; the real ones behind it are followed after three.
                      IdCase{"one_a_step_ahead", {10, 10 + step, 11, 12, 13, 14}, "AA--FA"},
                      // Software restarted behind a gateway that kept the session: from 0 again.
                      IdCase{"restart_from_zero", {500, 501, 0, 1, 2, 3}, "AA--FA"},
                      // A gap longer than a step (the master missed many States): followed after three.
                      IdCase{"gap_longer_than_a_step",
                             {10, 10 + 2 * step, 11 + 2 * step, 12 + 2 * step, 13 + 2 * step},
                             "A--FA"},
                      // Old copies that do not rise among themselves never become the count.
                      IdCase{"old_copies_that_do_not_rise", {100, 5, 3, 5, 3, 5, 101}, "A-----A"},
                      // A run must be unbroken: an applied State between starts it again.
                      IdCase{"a_run_broken_by_an_applied_state", {100, 5, 6, 101, 7, 8, 102}, "A--A--A"},
                      // Each of the run a step ahead of the one before: far jumps start a new run.
                      IdCase{"far_jumps_within_a_run",
                             {100, 0, 1u << 20, 1u << 21, (1u << 21) + 1, (1u << 21) + 2},
                             "A----F"}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

TEST(StateHeaderIdsForget, TheNextStateIsAppliedWhateverItsId) {
  StateHeaderIds ids;
  EXPECT_EQ(ids.judge(500), Verdict::Apply);
  EXPECT_EQ(ids.judge(0), Verdict::NotNewer);
  EXPECT_EQ(ids.judge(500 + (1u << 30)), Verdict::TooFarAhead);
  ids.forget();
  EXPECT_EQ(ids.judge(0), Verdict::Apply);
  EXPECT_EQ(ids.last_applied(), 0u);
}

}  // namespace
}  // namespace kestrun::master::test
