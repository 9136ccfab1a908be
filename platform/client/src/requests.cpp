// The request values handed to the vehicle's program.

#include "kestrun/client/adapter/requests.hpp"

#include <utility>

namespace kestrun::client::adapter {

// The given position is kept beside the node, whose own node_position stays as it was.
NodeRequest::NodeRequest(types::Node node, std::optional<types::NodePosition> node_position)
    : node_(std::move(node)), node_position_(std::move(node_position)) {}

// Reads the position from node_, since the parameter is already moved from; node_ must therefore
// be declared before node_position_.
NodeRequest::NodeRequest(types::Node node) : node_(std::move(node)), node_position_(node_.node_position) {}

EdgeRequest::EdgeRequest(types::Edge edge) : edge_(std::move(edge)) {}

ActionRequest::ActionRequest(types::Action action) : action_(std::move(action)) {}

LocalizationRequest::LocalizationRequest(double x, double y, double theta, std::string map_id)
    : x_(x), y_(y), theta_(theta), map_id_(std::move(map_id)) {}

}  // namespace kestrun::client::adapter
