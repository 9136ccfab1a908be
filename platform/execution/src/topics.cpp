// Topic names of one vehicle identity.

#include <stdexcept>
#include <string>
#include <string_view>

#include "kestrun/execution/protocol_adapter.hpp"

namespace kestrun::execution {
namespace {

// A topic level that could reach other vehicles (a separator or a wildcard) or none at all.
void check_level(std::string_view what, std::string_view level) {
  if (level.empty()) throw std::invalid_argument(std::string(what) + " must not be empty");
  if (level.find_first_of(std::string_view("/+#\0", 4)) != std::string_view::npos) {
    throw std::invalid_argument(std::string(what) + " must not contain '/', '+', '#' or NUL: '" +
                                std::string(level) + "'");
  }
}

}  // namespace

std::string topic_base(const std::string& interface_name, const std::string& version,
                       const std::string& manufacturer, const std::string& serial_number) {
  check_level("interface name", interface_name);
  check_level("version", version);
  check_level("manufacturer", manufacturer);
  check_level("serial number", serial_number);
  std::string_view major(version);
  major = major.substr(0, major.find('.'));
  if (major.starts_with('v')) major.remove_prefix(1);
  check_level("major version", major);
  std::string base;
  base.reserve(interface_name.size() + major.size() + manufacturer.size() + serial_number.size() + 4);
  base.append(interface_name).append("/v").append(major).append("/").append(manufacturer).append("/");
  base.append(serial_number);
  return base;
}

}  // namespace kestrun::execution
