// The plain records of the migration layer.

#include <gtest/gtest.h>

#include <kestrun/rmf_migration/activity_identifier.hpp>
#include <kestrun/rmf_migration/command_execution.hpp>
#include <kestrun/rmf_migration/fleet_configuration.hpp>
#include <kestrun/rmf_migration/robot_configuration.hpp>

#include "recording_execution.hpp"

namespace kestrun::rmf_migration {
namespace {

// A robot of manufacturer "acme" with the default interface name and version.
inline RobotConfiguration identity(std::string serial_number) {
  RobotConfiguration configuration;
  configuration.manufacturer = "acme";
  configuration.serial_number = std::move(serial_number);
  return configuration;
}

TEST(CommandExecution, WithoutAnExecutionReportsNothing) {
  auto identifier = std::make_shared<const ActivityIdentifier>(ActivityIdentifier{7});
  CommandExecution execution(nullptr, identifier);
  // A command without an execution is over from the start: not okay to continue, yet finished, so
  // a loop waiting on either query ends.
  EXPECT_FALSE(execution.okay());
  EXPECT_TRUE(execution.is_finished());
  // Neither report has anywhere to go; both must return without touching the null execution, and
  // the identifier must still be kept.
  execution.finished();
  execution.failed("ignored");
  EXPECT_EQ(execution.identifier(), identifier);
}

TEST(CommandExecution, ReportsReachTheExecutionAndTheFirstWins) {
  auto recording = std::make_shared<testing::RecordingActionExecution>();
  CommandExecution execution(recording, nullptr);
  EXPECT_TRUE(execution.okay());
  EXPECT_FALSE(execution.is_finished());
  // The failure settles the recording, so settle() refuses the success that follows and nothing is
  // added for it. The list therefore holds the single entry "failure: blocked".
  execution.failed("blocked");
  execution.finished();
  EXPECT_FALSE(execution.okay());
  EXPECT_TRUE(execution.is_finished());
  EXPECT_EQ(recording->reports.all(), std::vector<std::string>{"failure: blocked"});
}

TEST(ActivityIdentifier, EqualExactlyWhenTheIdsAre) {
  // Two separate objects with id 3 are equal, so the comparison goes by value and not by object.
  // Both operators are checked on the equal pair, so they cannot contradict each other there.
  EXPECT_TRUE(ActivityIdentifier{3} == ActivityIdentifier{3});
  EXPECT_FALSE(ActivityIdentifier{3} != ActivityIdentifier{3});
  EXPECT_TRUE(ActivityIdentifier{3} != ActivityIdentifier{4});
}

TEST(FleetConfiguration, KnownRobotsAreReplacedByName) {
  FleetConfiguration configuration("fleet", "broker", "prefix");
  // The constructor call above passes no interval, so this pins the default.
  EXPECT_EQ(configuration.update_interval(), 30);
  // The two configurations differ only in serial number, which makes the serial show below which
  // one survived under "r".
  configuration.add_known_robot_configuration("r", identity("one"));
  configuration.add_known_robot_configuration("r", identity("two"));
  EXPECT_EQ(configuration.known_robots(), std::vector<std::string>{"r"});
  ASSERT_TRUE(configuration.get_known_robot_configuration("r"));
  EXPECT_EQ(configuration.get_known_robot_configuration("r")->serial_number, "two");
  EXPECT_EQ(configuration.get_known_robot_configuration("r")->interface_name, "uagv");
  // An unknown name gives an empty optional instead of an exception or a default configuration.
  EXPECT_FALSE(configuration.get_known_robot_configuration("s"));
}

}  // namespace
}  // namespace kestrun::rmf_migration
