/*
 * Builds the leading part of a topic name from four texts, after checking that none of them can
 * add a level, act as a wildcard or be empty. A refused text throws std::invalid_argument before
 * the result is put together.
 */
#include "kestrun/types/topics.hpp"

#include <stdexcept>

namespace kestrun::types {

bool is_topic_level(std::string_view level) {
  // The explicit length 4 keeps the NUL in the set; without it the view would end after '#'.
  return !level.empty() && level.find_first_of(std::string_view("/+#\0", 4)) == std::string_view::npos;
}

void check_topic_level(std::string_view what, std::string_view level) {
  if (is_topic_level(level)) return;
  std::string shown;
  // A NUL is shown as the two characters \0, since a raw one would cut the message short when read
  // through what().
  for (char c : level) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  throw std::invalid_argument(std::string(what) + " must be a non-empty text without '/', '+', '#' or NUL, not '" +
                              shown + "'");
}

std::string topic_base(std::string_view interface_name, std::string_view version, std::string_view manufacturer,
                       std::string_view serial_number) {
  check_topic_level("interface name", interface_name);
  check_topic_level("version", version);
  check_topic_level("manufacturer", manufacturer);
  check_topic_level("serial number", serial_number);
  // Without a dot, find returns npos and substr takes the whole text. "2.1.0" and "v2.1" both give
  // "2", so the topic has "/v2/" either way.
  std::string_view major = version.substr(0, version.find('.'));
  if (major.starts_with('v')) major.remove_prefix(1);
  // The cut can leave nothing of an accepted version: "v" and ".5" both end up empty and are
  // refused here.
  check_topic_level("major version", major);
  std::string base;
  // The extra 4 covers "/v" and the two single slashes.
  base.reserve(interface_name.size() + major.size() + manufacturer.size() + serial_number.size() + 4);
  base.append(interface_name).append("/v").append(major).append("/").append(manufacturer).append("/");
  base.append(serial_number);
  return base;
}

}  // namespace kestrun::types
