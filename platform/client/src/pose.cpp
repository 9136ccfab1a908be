// Rigid transformations between a map's frame and the vehicle's frame.

#include "kestrun/client/adapter/pose.hpp"

#include <cmath>
#include <numbers>

namespace kestrun::client::adapter {

// Angles already in range come back untouched, both ends included, so pi does not turn into -pi.
// Outside it whole turns are taken off: 3.5 becomes about -2.783.
double normalize_angle(double angle) {
  if (angle >= -std::numbers::pi && angle <= std::numbers::pi) return angle;
  return std::remainder(angle, 2.0 * std::numbers::pi);  // exact, and within [-pi, pi]
}

Transformation::Transformation(double rotation, double tx, double ty)
    : rotation_(rotation), cos_(std::cos(rotation)), sin_(std::sin(rotation)), tx_(tx), ty_(ty) {}

// The translation is what remains once the vehicle's point is rotated: world (5, 3, pi/2) and agv
// (1, 0, 0) give tx = 5 and ty = 2.
Transformation Transformation::calibrate(const Pose2D& world, const Pose2D& agv) {
  const double rotation = normalize_angle(world.theta - agv.theta);
  const double c = std::cos(rotation);
  const double s = std::sin(rotation);
  return Transformation(rotation, world.x - (c * agv.x - s * agv.y), world.y - (s * agv.x + c * agv.y));
}

Pose2D Transformation::to_world_pose(const Pose2D& agv) const {
  return {cos_ * agv.x - sin_ * agv.y + tx_, sin_ * agv.x + cos_ * agv.y + ty_,
          normalize_angle(agv.theta + rotation_)};
}

// Undoes to_world_pose in reverse order: the translation first, then the opposite rotation.
Pose2D Transformation::to_agv_pose(const Pose2D& world) const {
  const double dx = world.x - tx_;
  const double dy = world.y - ty_;
  return {cos_ * dx + sin_ * dy, -sin_ * dx + cos_ * dy, normalize_angle(world.theta - rotation_)};
}

}  // namespace kestrun::client::adapter
