// Each row of the instant-action decision table, reached on purpose.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "master_fixture.hpp"

namespace kestrun::master::test {
namespace {

using kestrun::testing::eventually;
using Decision = InstantActionDecision;
using types::BlockingType;

// Decisions are compared as text, so a failure prints their names instead of raw enum values. The
// size check is an ASSERT because errors[0] is read next; it leaves only this helper, so the
// calling test still runs on after a failure.
void expect_refused(const InstantActionAssignmentResult& result, Decision decision) {
  EXPECT_EQ(to_string(result.decision), to_string(decision));
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].error_type, to_string(decision));
  EXPECT_EQ(result.errors[0].error_level, types::ErrorLevel::WARNING);
}

// A factsheet that offers the common instant actions and limits the messages.
types::Factsheet limited_factsheet() {
  // The list is what the vehicle offers. "dance" is left out on purpose, so the NotOffered row has
  // an action to be refused for.
  auto sheet = factsheet(
      {"startPause", "stopPause", "cancelOrder", "stateRequest", "factsheetRequest", "pick", "initPosition"});
  // The limits are small so that a short message can pass them: three actions against 2, two
  // parameters against 1, and the ten characters of "a123456789" against 8.
  sheet.protocol_limits.max_array_lens.instant_actions = 2;
  sheet.protocol_limits.max_array_lens.actions_actions_parameters = 1;
  sheet.protocol_limits.max_string_lens.id_len = 8;
  return sheet;
}

// The action is taken by value, so the caller's copy stays as it was. The parameter list is
// optional and has to be created before anything is pushed into it; a count of 2 gives the keys k0
// and k1.
types::Action with_parameters(types::Action action, int count) {
  action.action_parameters.emplace();
  for (int i = 0; i < count; ++i) action.action_parameters->push_back({"k" + std::to_string(i), "v"});
  return action;
}

// The two refusals differ in what the master knows. The first name was never onboarded, while the
// second vehicle is onboarded but has not yet published a connection message.
TEST_F(MasterTest, InstantActionsToUnknownOrOfflineVehicles) {
  expect_refused(master->assign_instant_actions("acme", unique_name("nobody"),
                                                instant_actions({instant_action("startPause", "a1")})),
                 Decision::AGV_NOT_ONBOARDED);
  auto vehicle = onboarded_vehicle();
  expect_refused(assign(*vehicle, instant_actions({instant_action("startPause", "a1")})),
                 Decision::AGV_OFFLINE);
}

// One row of the table: the message to assign and the decision it must get. The name becomes part
// of the test's name, so it must be unique among the rows and hold only letters, digits or
// underscores.
struct ContentCase {
  const char* name;
  types::InstantActions message;
  Decision expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ContentCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

class InstantActionContent : public MasterTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(InstantActionContent, IsJudgedAgainstTheFactsheet) {
  auto vehicle = ready_vehicle();
  // Returns once the master has fired its factsheet event, so the assignment below is judged by
  // these limits. Assigned earlier, the message could pass simply because no factsheet was held
  // yet.
  send_factsheet(*vehicle, limited_factsheet());
  const auto result = assign(*vehicle, GetParam().message);
  if (GetParam().expected == Decision::ASSIGNED) {
    EXPECT_EQ(result.decision, Decision::ASSIGNED);
    // ASSIGNED comes back from the master, while the message still has to travel through the
    // broker, so its arrival is polled for.
    EXPECT_TRUE(eventually([&] { return vehicle->instant_actions_count() == 1; }));
  } else {
    expect_refused(result, GetParam().expected);
  }
}

// Each refused row breaks one rule and keeps the rest of the message within bounds, so the
// decision can be traced to that rule. TooManyParameters carries two parameters and is refused,
// while Offered carries one, exactly the limit, and passes. The messages are built outside any
// running test, so they cannot use fixture members.
INSTANTIATE_TEST_SUITE_P(
    Rows, InstantActionContent,
    ::testing::Values(
        ContentCase{"NoAction", instant_actions({}), Decision::INVALID_CONTENT},
        ContentCase{"EmptyType", instant_actions({instant_action("", "a1")}), Decision::INVALID_CONTENT},
        ContentCase{"EmptyId", instant_actions({instant_action("pick", "")}), Decision::INVALID_CONTENT},
        ContentCase{"RepeatedId",
                    instant_actions({instant_action("pick", "a1"), instant_action("pick", "a1")}),
                    Decision::INVALID_CONTENT},
        ContentCase{"UnknownBlockingType",
                    instant_actions({instant_action("pick", "a1", static_cast<BlockingType>(7))}),
                    Decision::INVALID_CONTENT},
        ContentCase{"TooManyActions",
                    instant_actions({instant_action("pick", "a1"), instant_action("pick", "a2"),
                                     instant_action("pick", "a3")}),
                    Decision::EXCEEDS_PROTOCOL_LIMITS},
        ContentCase{"TooManyParameters", instant_actions({with_parameters(instant_action("pick", "a1"), 2)}),
                    Decision::EXCEEDS_PROTOCOL_LIMITS},
        ContentCase{"IdTooLong", instant_actions({instant_action("pick", "a123456789")}),
                    Decision::EXCEEDS_PROTOCOL_LIMITS},
        ContentCase{"NotOffered", instant_actions({instant_action("dance", "a1")}),
                    Decision::AGV_CANNOT_PERFORM_ACTION},
        ContentCase{"Offered", instant_actions({with_parameters(instant_action("pick", "a1"), 1)}),
                    Decision::ASSIGNED}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a queue nothing can wait for the connection: refused whether or not the oldest may go.
TEST_F(MasterTest, InstantActionsWithoutAQueueAreRefusedWhileDisconnected) {
  // Both vehicles get a queue of size 0 and differ only in whether the oldest entry may be
  // dropped. They are made ready before the master disconnects, because that needs their messages
  // to reach it.
  auto dropping = ready_vehicle(0, true);
  auto keeping = ready_vehicle(0, false);
  master->disconnect();
  for (const auto* vehicle : {dropping.get(), keeping.get()}) {
    expect_refused(assign(*vehicle, instant_actions({instant_action("startPause", "p1")})),
                   Decision::AGV_QUEUE_FULL);
    // A refusal must leave nothing behind that could go out after a reconnect.
    EXPECT_EQ(agv(*vehicle)->get_pending_instant_actions_count(), 0u);
  }
}

TEST_F(MasterTest, ChecksWithoutAFactsheetPass) {
  // No factsheet is sent here. The message combines an action type and an id length that are both
  // refused in the table above, and it passes because there is nothing to judge them against.
  auto vehicle = ready_vehicle();
  EXPECT_EQ(assign(*vehicle, instant_actions({instant_action("dance", "a123456789")})).decision,
            Decision::ASSIGNED);
}

TEST_F(MasterTest, ActionIdsInUseAreDuplicates) {
  auto state = ready_state();
  // The action is already FINISHED, yet its id still counts as used for as long as the vehicle's
  // State lists it.
  state.action_states.push_back(
      {"reported", "pick", std::nullopt, types::ActionStatus::FINISHED, std::nullopt});
  auto vehicle = ready_vehicle_with(state);
  expect_refused(assign(*vehicle, instant_actions({instant_action("pick", "reported")})),
                 Decision::DUPLICATE_ACTION_ID);
  // An ASSERT, because the duplicate check that follows means nothing unless "fresh" was really
  // accepted first.
  ASSERT_EQ(assign(*vehicle, instant_actions({instant_action("pick", "fresh")})).decision,
            Decision::ASSIGNED);
  // Sent, not yet reported by the vehicle.
  expect_refused(assign(*vehicle, instant_actions({instant_action("pick", "fresh")})),
                 Decision::DUPLICATE_ACTION_ID);
}

TEST_F(MasterTest, OnlyRequestsAreAllowedOutsideAutomaticMode) {
  auto manual = ready_state();
  manual.operating_mode = types::OperatingMode::MANUAL;
  auto vehicle = ready_vehicle_with(manual);
  expect_refused(assign(*vehicle, instant_actions({instant_action("pick", "a1")})),
                 Decision::AGV_MODE_NOT_AUTO_FOR_ACTION);
  // Both requests travel in one message, which is accepted as a whole although the vehicle is in
  // manual mode.
  EXPECT_EQ(assign(*vehicle, instant_actions({instant_action("stateRequest", "r1"),
                                              instant_action("factsheetRequest", "r2")}))
                .decision,
            Decision::ASSIGNED);
}

TEST_F(MasterTest, HardActionsWaitUntilTheVehicleStops) {
  auto driving = ready_state();
  driving.driving = true;
  auto vehicle = ready_vehicle_with(driving);
  // The blocking type decides here, not the action: the same "pick" is refused as HARD and
  // accepted as SOFT while the vehicle drives.
  expect_refused(assign(*vehicle, instant_actions({instant_action("pick", "a1", BlockingType::HARD)})),
                 Decision::ACTION_BLOCKED_BY_DRIVING);
  EXPECT_EQ(assign(*vehicle, instant_actions({instant_action("pick", "soft", BlockingType::SOFT)})).decision,
            Decision::ASSIGNED);
  // Pausing and cancelling stay possible; each is HARD, so each runs alone.
  for (const char* allowed : {"cancelOrder", "startPause", "stopPause"}) {
    // Each round needs its own id, since an id already sent would be refused as a duplicate.
    const std::string action_id = std::string(allowed) + "-1";
    EXPECT_EQ(
        assign(*vehicle, instant_actions({instant_action(allowed, action_id, BlockingType::HARD)})).decision,
        Decision::ASSIGNED)
        << allowed;
    // Reports the action as finished while the vehicle is still driving. Without this the next
    // HARD action would be refused because the previous one is still open. The copy starts from
    // the plain driving state, so it lists only the latest action.
    auto finished = driving;
    finished.action_states.push_back(
        {action_id, allowed, std::nullopt, types::ActionStatus::FINISHED, std::nullopt});
    report(*vehicle, finished);
  }
}

TEST_F(MasterTest, OneHardInstantActionAtATime) {
  auto vehicle = ready_vehicle();
  ASSERT_EQ(assign(*vehicle, instant_actions({instant_action("pick", "h1", BlockingType::HARD)})).decision,
            Decision::ASSIGNED);
  // h1 has been sent but no State mentions it yet, and that is already enough to block a second
  // HARD action.
  expect_refused(assign(*vehicle, instant_actions({instant_action("pick", "h2", BlockingType::HARD)})),
                 Decision::HARD_ACTION_BLOCKED);
  // A SOFT action is not held back by the open HARD one.
  EXPECT_EQ(assign(*vehicle, instant_actions({instant_action("pick", "s1", BlockingType::SOFT)})).decision,
            Decision::ASSIGNED);

  auto running = ready_state();
  running.action_states.push_back({"h1", "pick", std::nullopt, types::ActionStatus::RUNNING, std::nullopt});
  // Seeing h1 as RUNNING does not free the way; only the FINISHED report further down does.
  report(*vehicle, running);
  expect_refused(assign(*vehicle, instant_actions({instant_action("pick", "h2", BlockingType::HARD)})),
                 Decision::HARD_ACTION_BLOCKED);
  auto finished = ready_state();
  finished.action_states.push_back({"h1", "pick", std::nullopt, types::ActionStatus::FINISHED, std::nullopt});
  report(*vehicle, finished);
  // The id h2 can be used again because both earlier attempts were refused, and a refused action
  // does not claim its id.
  EXPECT_EQ(assign(*vehicle, instant_actions({instant_action("pick", "h2", BlockingType::HARD)})).decision,
            Decision::ASSIGNED);
  // The three messages are h1, s1 and the last h2; the two refused attempts add nothing.
  ASSERT_TRUE(eventually([&] { return vehicle->instant_actions_count() == 3; }));
}

}  // namespace
}  // namespace kestrun::master::test
