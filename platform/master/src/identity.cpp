#include "identity.hpp"

#include <stdexcept>

#include "kestrun/types/constants.hpp"

namespace kestrun::master::detail {

bool is_valid_identity(const std::string& value) {
  return !value.empty() && value.find_first_of(std::string_view("/+#\0", 4)) == std::string::npos;
}

void check_identity(std::string_view what, const std::string& value) {
  if (is_valid_identity(value)) return;
  std::string shown;
  for (char c : value) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  throw std::invalid_argument(std::string(what) +
                              " must be a non-empty text without '/', '+', '#' or NUL, not '" + shown + "'");
}

std::string topic_base(const std::string& interface_name, const std::string& manufacturer,
                       const std::string& serial_number) {
  const std::string& version = types::protocol_version;
  const std::string major = "v" + version.substr(0, version.find('.'));
  return interface_name + "/" + major + "/" + manufacturer + "/" + serial_number;
}

}  // namespace kestrun::master::detail
