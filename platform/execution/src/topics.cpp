// Topic names of one vehicle identity.

#include <kestrun/types/topics.hpp>

#include "kestrun/execution/protocol_adapter.hpp"

namespace kestrun::execution {

std::string topic_base(const std::string& interface_name, const std::string& version,
                       const std::string& manufacturer, const std::string& serial_number) {
  // Hands the work to the types library, so the rule for joining names stays there; an exception
  // it throws passes through unchanged.
  return types::topic_base(interface_name, version, manufacturer, serial_number);
}

}  // namespace kestrun::execution
