/*
 * Builds WARNING errors for results to carry and writes one-line reports to stderr.
 */
#include "warnings.hpp"

#include <cstdio>

namespace kestrun::master::detail {

types::Error warning(std::string_view type, std::string description, const References& references) {
  types::Error error;
  error.error_type = std::string(type);
  error.error_level = types::ErrorLevel::WARNING;
  error.error_description = std::move(description);
  // The reference list is created only when there is something to put in it, so an error without
  // references leaves the optional field unset.
  if (!references.empty()) {
    auto& list = error.error_references.emplace();
    list.reserve(references.size());
    for (const auto& [key, value] : references) list.push_back({key, value});
  }
  return error;
}

void report(std::string_view what, std::string_view detail) {
  const auto line_end = detail.find_first_of("\r\n");
  if (line_end != std::string_view::npos) detail = detail.substr(0, line_end);
  std::string line = "kestrun master: ";
  line.append(what).append(": ").append(detail).append("\n");
  // Written with a single call, so the line is not put together from several writes.
  std::fputs(line.c_str(), stderr);
}

}  // namespace kestrun::master::detail
