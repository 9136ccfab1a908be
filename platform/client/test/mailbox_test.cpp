// The worker's inbox beyond its byte budget: a new order supersedes the orders waiting, a new
// instant-actions message is refused, an unreadable message is dropped; each is recorded for the
// State, and reports of the program's executions always queue.

#include "../src/mailbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace kestrun::client::adapter::detail {
namespace {

// One large message fits and leaves less than 3000 bytes, so a second large one of the same kind
// does not fit, while a 10-character message beside it still does. The cases below rest on both.
constexpr std::size_t kBudget = 8000;
constexpr std::size_t kLarge = 5000;  // two of these exceed the budget

// The padding goes into a plain string field, so an order gets its size without nodes or edges.
// The header id matters because the record of a dropped order names it beside the order id.
types::Order order(const std::string& id, std::uint32_t header_id, std::size_t bytes = kLarge) {
  types::Order made;
  made.header.header_id = header_id;
  made.order_id = id;
  made.zone_set_id = std::string(bytes, 'z');
  return made;
}

types::InstantActions actions(std::uint32_t header_id, const std::string& action_id, std::size_t bytes = kLarge) {
  types::InstantActions made;
  made.header.header_id = header_id;
  types::Action action;
  action.action_type = "startPause";
  action.action_id = action_id;
  action.action_description = std::string(bytes, 'd');
  made.actions.push_back(action);
  return made;
}

// What waits, as "order:<id>", "actions:<headerId>", "failure", "report:<key>".
std::vector<std::string> waiting(Mailbox& box, Drops& drops) {
  // The box is local to the test and used by this thread alone, so take_locked runs here without a
  // lock. It hands over the tasks in arrival order and fills in what was dropped since the last
  // take.
  std::deque<Mailbox::Task> tasks;
  box.take_locked(tasks, drops);
  std::vector<std::string> seen;
  for (const auto& task : tasks) {
    if (const auto* o = std::get_if<types::Order>(&task)) seen.push_back("order:" + o->order_id);
    else if (const auto* a = std::get_if<types::InstantActions>(&task))
      seen.push_back("actions:" + std::to_string(a->header.header_id));
    else if (std::holds_alternative<execution::DecodeFailure>(task)) seen.push_back("failure");
    else seen.push_back("report:" + std::to_string(std::get<Report>(task).key));
  }
  return seen;
}

TEST(Mailbox, BeyondTheBudgetTheNewestOrderStaysAndEveryDropIsRecorded) {
  struct Case {
    const char* name;
    std::vector<Mailbox::Task> posted;
    std::vector<std::string> kept;
    // The cases are filled by position, so the order of these three counters matters: 0, 1, 0
    // means one refused instant-actions message.
    std::uint64_t superseded, refused, dropped_failures;
    std::vector<std::string> named;  // "order:<id>/<headerId>" or "actions:<headerId>:<actionIds>"
  };
  // In the second case a waits with 5000 characters, b would make it 10000 against 8000, so a
  // goes; c then pushes out b the same way. That gives two superseded orders, while the report
  // between them keeps its place.
  const std::vector<Case> cases = {
      {"small messages all queue",
       {order("a", 1, 10), actions(2, "p1", 10), Report{7, true, ""}, order("b", 3, 10)},
       {"order:a", "actions:2", "report:7", "order:b"}, 0, 0, 0, {}},
      {"a new order beyond the budget supersedes the waiting ones",
       {order("a", 1), Report{1, true, ""}, order("b", 2), order("c", 3)},
       {"report:1", "order:c"}, 2, 0, 0, {"order:a/1", "order:b/2"}},
      {"orders and instant actions have budgets of their own",
       {actions(1, "p1"), order("a", 2), order("b", 3, 10)},
       {"actions:1", "order:a", "order:b"}, 0, 0, 0, {}},
      {"instant actions beyond the budget are refused, reports still queue",
       {actions(1, "p1"), actions(2, "p2"), Report{4, false, "x"}},
       {"actions:1", "report:4"}, 0, 1, 0, {"actions:2:p2"}},
      {"an unreadable message beyond the budget is counted",
       {actions(1, "p1"), execution::DecodeFailure{"t", "order", std::string(kLarge, 'r'), 5, std::nullopt}},
       {"actions:1"}, 0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    Mailbox box(kBudget);
    for (const auto& task : c.posted) box.post(task);
    Drops drops;
    // This comparison has to come first: the take inside it is what fills drops for the checks
    // below.
    EXPECT_EQ(waiting(box, drops), c.kept) << c.name;
    EXPECT_EQ(drops.superseded_orders, c.superseded) << c.name;
    EXPECT_EQ(drops.refused_instant_actions, c.refused) << c.name;
    EXPECT_EQ(drops.dropped_decode_failures, c.dropped_failures) << c.name;
    std::vector<std::string> named;
    for (const auto& d : drops.named) {
      // Unreadable messages are only counted and leave no named entry, so whatever is not a
      // superseded order is read as refused instant actions.
      if (d.kind == Dropped::Kind::SUPERSEDED_ORDER) {
        named.push_back("order:" + d.order_id + "/" + std::to_string(d.header_id));
      } else {
        std::string ids;
        for (const auto& action : d.actions) ids += action.action_id;
        named.push_back("actions:" + std::to_string(d.header_id) + ":" + ids);
      }
    }
    EXPECT_EQ(named, c.named) << c.name;
    // Taking empties the counts: the next message starts a fresh budget.
    box.post(order("next", 9));
    // The same drops object is passed again, so a take must replace its old contents, not add to
    // them, for any() to be false.
    EXPECT_EQ(waiting(box, drops), std::vector<std::string>{"order:next"}) << c.name;
    EXPECT_FALSE(drops.any()) << c.name;
  }
}

}  // namespace
}  // namespace kestrun::client::adapter::detail
