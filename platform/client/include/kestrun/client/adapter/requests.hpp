#pragma once
// What the client Adapter asks of the vehicle's program: drive to a node, run an action,
// localize. Plain values; the handler that receives one owns it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrun/client/adapter/export.hpp"
#include "kestrun/types/action.hpp"
#include "kestrun/types/order.hpp"

namespace kestrun::client::adapter {

// Drive to one released node of the order.
class KESTRUN_CLIENT_API NodeRequest {
 public:
  // `node_position` is where to drive, in the vehicle's frame when the node's map has a
  // transformation; otherwise the node's own position.
  NodeRequest(types::Node node, std::optional<types::NodePosition> node_position);
  explicit NodeRequest(types::Node node);

  const std::optional<types::NodePosition>& node_position() const noexcept { return node_position_; }
  const std::string& node_id() const noexcept { return node_.node_id; }
  std::uint32_t sequence_id() const noexcept { return node_.sequence_id; }
  // The node as the order gives it.
  const types::Node& node() const noexcept { return node_; }

 private:
  types::Node node_;
  std::optional<types::NodePosition> node_position_;
};

// The edge that leads to the requested node.
class KESTRUN_CLIENT_API EdgeRequest {
 public:
  explicit EdgeRequest(types::Edge edge);
  const types::Edge& edge() const noexcept { return edge_; }

 private:
  types::Edge edge_;
};

// Run one action of the order or one instant action.
class KESTRUN_CLIENT_API ActionRequest {
 public:
  explicit ActionRequest(types::Action action);

  const std::string& action_type() const noexcept { return action_.action_type; }
  const std::string& action_id() const noexcept { return action_.action_id; }
  types::BlockingType blocking_type() const noexcept { return action_.blocking_type; }
  const std::optional<std::vector<types::ActionParameter>>& action_parameters() const noexcept {
    return action_.action_parameters;
  }
  const types::Action& action() const noexcept { return action_; }

 private:
  types::Action action_;
};

// Set the vehicle's position ("initPosition"), in the vehicle's frame when the map has a
// transformation.
class KESTRUN_CLIENT_API LocalizationRequest {
 public:
  LocalizationRequest(double x, double y, double theta, std::string map_id);

  double x() const noexcept { return x_; }
  double y() const noexcept { return y_; }
  double theta() const noexcept { return theta_; }
  const std::string& map_id() const noexcept { return map_id_; }

 private:
  double x_, y_, theta_;
  std::string map_id_;
};

}  // namespace kestrun::client::adapter
