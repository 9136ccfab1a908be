#include "kestrun/types/constants.hpp"

namespace kestrun::types {

// Defined in one translation unit so that they are initialised in this order at load time.
const std::string protocol_version = "2.0.0";
const std::string default_interface_name = "uagv";
const std::string topic_connection = "connection";
const std::string topic_factsheet = "factsheet";
const std::string topic_order = "order";
const std::string topic_state = "state";
const std::string topic_instant_actions = "instantActions";
const std::string topic_visualization = "visualization";
const std::vector<std::string> supported_versions = {protocol_version};

}  // namespace kestrun::types
