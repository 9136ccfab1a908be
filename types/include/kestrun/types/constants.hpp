#pragma once
// Protocol constants of VDA 5050 as implemented by these records.

#include <string>
#include <vector>

namespace kestrun::types {

extern const std::string protocol_version;        // "2.0.0"
extern const std::string default_interface_name;  // "uagv"
extern const std::string topic_connection;        // "connection"
extern const std::string topic_factsheet;         // "factsheet"
extern const std::string topic_order;             // "order"
extern const std::string topic_state;             // "state"
extern const std::string topic_instant_actions;   // "instantActions"
extern const std::string topic_visualization;     // "visualization"
extern const std::vector<std::string> supported_versions;  // {"2.0.0"}

}  // namespace kestrun::types
