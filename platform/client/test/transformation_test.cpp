// Poses between a map's frame and the vehicle's frame.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kestrun/client/adapter/pose.hpp"
#include "kestrun/client/adapter/requests.hpp"

namespace kestrun::client::adapter {
namespace {

// Checks the rigid mapping between world and vehicle poses, and that request objects keep the data
// they are built from. The mapping tests calibrate a Transformation from one place given in both
// frames, then send poses through to_world_pose and to_agv_pose, which must undo each other. The
// tests share no state, so their order is free.
constexpr double pi = std::numbers::pi;

void expect_pose_near(const Pose2D& actual, const Pose2D& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
  // Headings compare modulo a full turn: pi against -pi differs by 2 pi, whose remainder is 0, so
  // either form passes.
  EXPECT_NEAR(std::remainder(actual.theta - expected.theta, 2 * pi), 0.0, 1e-9);
}

TEST(Pose2D, IsZeroAfterValueInitialisation) {
  const Pose2D pose{};
  EXPECT_EQ(pose.x, 0.0);
  EXPECT_EQ(pose.y, 0.0);
  EXPECT_EQ(pose.theta, 0.0);
}

TEST(Transformation, CalibratedPoseMapsOntoItsCounterpart) {
  struct Case {
    Pose2D world, agv;
  };
  // In the third pair a quarter turn takes (1, 2) to (-2, 1), so the offset must be (5, 3) to
  // reach (3, 4).
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},          {{10, -4, 0.3}, {0, 0, 0}},
      {{3, 4, pi / 2}, {1, 2, 0}},     {{-7.5, 2.25, -3.0}, {4, -1, 2.5}},
      {{1e4, -1e4, pi}, {-3, 3, -pi}},
  };
  for (const auto& c : cases) {
    const auto t = Transformation::calibrate(c.world, c.agv);
    expect_pose_near(t.to_world_pose(c.agv), c.world);
    expect_pose_near(t.to_agv_pose(c.world), c.agv);
  }
}

TEST(Transformation, RoundTripsInBothDirectionsAndStaysRigid) {
  const auto t = Transformation::calibrate({5, -3, 2.0}, {-1, 4, -0.7});
  const Pose2D poses[] = {{0, 0, 0}, {1, 1, 1}, {-20, 7, -3.1}, {0.001, -0.002, 3.14}, {1e3, 1e3, -pi}};
  for (const auto& p : poses) {
    expect_pose_near(t.to_agv_pose(t.to_world_pose(p)), p);
    expect_pose_near(t.to_world_pose(t.to_agv_pose(p)), p);
  }
  // Distances are kept.
  const Pose2D a{1, 2, 0}, b{-3, 5, 0};
  const auto wa = t.to_world_pose(a), wb = t.to_world_pose(b);
  // A map that also scaled would still pass the round trips; here a and b must stay 5 apart.
  EXPECT_NEAR(std::hypot(wa.x - wb.x, wa.y - wb.y), std::hypot(a.x - b.x, a.y - b.y), 1e-9);
}

TEST(Transformation, AnglesComeOutWithinTheProtocolRange) {
  // The headings differ by 6.0 rad, so theta 1.0 becomes 7.0 in the world and must come out as
  // about 0.717.
  const auto t = Transformation::calibrate({0, 0, 3.0}, {0, 0, -3.0});
  for (double theta : {-pi, -2.0, 0.0, 1.0, pi}) {
    const double world = t.to_world_pose({0, 0, theta}).theta;
    const double agv = t.to_agv_pose({0, 0, theta}).theta;
    EXPECT_GE(world, -pi);
    EXPECT_LE(world, pi);
    EXPECT_GE(agv, -pi);
    EXPECT_LE(agv, pi);
  }
  EXPECT_NEAR(normalize_angle(3 * pi / 2), -pi / 2, 1e-12);
  // Exact comparison: an angle already in range must come back without rounding.
  EXPECT_EQ(normalize_angle(1.0), 1.0);
}

TEST(Transformation, IsAPlainCopyableValue) {
  const auto t = Transformation::calibrate({1, 2, 0.5}, {0, 0, 0});
  Transformation copy = t;
  // Overwriting the copy with the identity must leave t as it was.
  copy = Transformation::calibrate({0, 0, 0}, {0, 0, 0});
  expect_pose_near(t.to_world_pose({0, 0, 0}), {1, 2, 0.5});
  expect_pose_near(copy.to_world_pose({1, 2, 0.5}), {1, 2, 0.5});
}

TEST(Requests, CarryWhatTheOrderGave) {
  types::Node node;
  node.node_id = "n1";
  node.sequence_id = 4;
  node.node_position = types::NodePosition{};
  node.node_position->x = 2;
  EXPECT_EQ(NodeRequest(node).node_position()->x, 2.0);
  // An explicit nullopt overrides the position the node itself holds.
  EXPECT_FALSE(NodeRequest(node, std::nullopt).node_position());
  EXPECT_EQ(NodeRequest(node).sequence_id(), 4u);

  types::Action action;
  action.action_type = "pick";
  action.action_id = "a";
  // Present but empty, which the request must keep distinct from absent.
  action.action_parameters = std::vector<types::ActionParameter>{};
  const ActionRequest request(action);
  EXPECT_TRUE(request.action_parameters());
  EXPECT_TRUE(request.action_parameters()->empty());
  EXPECT_EQ(LocalizationRequest(1, 2, 3, "m").map_id(), "m");
}

}  // namespace
}  // namespace kestrun::client::adapter
