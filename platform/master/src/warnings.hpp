#pragma once
// The WARNING errors that results carry, and the one-line reports on stderr.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrun/types/status.hpp"

namespace kestrun::master::detail {

using References = std::vector<std::pair<std::string, std::string>>;

types::Error warning(std::string_view type, std::string description, const References& references);

// One line on stderr: "kestrun master: <what>: <detail>", the detail cut at its first line
// break so that a multi-line text stays one line.
void report(std::string_view what, std::string_view detail);

}  // namespace kestrun::master::detail
