#pragma once
// A pose in the plane and the rigid transformation between a map's frame (world) and the
// vehicle's own frame (agv).

#include "kestrun/client/adapter/export.hpp"

namespace kestrun::client::adapter {

// x and y in metres, theta in radians. Zero after value initialisation.
struct Pose2D {
  double x{};
  double y{};
  double theta{};
};

// world = R(dtheta) * agv + t, with theta shifted by dtheta. Angles that come out are brought
// into [-pi, pi], the range the protocol allows. A plain value: copy and share it freely.
class KESTRUN_CLIENT_API Transformation {
 public:
  // The transformation under which `agv` (a pose in the vehicle's frame) is `world` (the same
  // pose in the map's frame).
  static Transformation calibrate(const Pose2D& world, const Pose2D& agv);

  // The two mappings are inverses of each other (up to rounding and the wrap of theta).
  Pose2D to_world_pose(const Pose2D& agv) const;
  Pose2D to_agv_pose(const Pose2D& world) const;

 private:
  Transformation(double rotation, double tx, double ty);

  double rotation_;  // dtheta
  double cos_, sin_;
  double tx_, ty_;
};

// `angle` brought into [-pi, pi].
KESTRUN_CLIENT_API double normalize_angle(double angle);

}  // namespace kestrun::client::adapter
