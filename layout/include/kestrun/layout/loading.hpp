#pragma once
// Loading a LIF document from a file or a parsed JSON value into records.
//
// Neither loader throws for a bad document: every problem found becomes a LayoutLoadError
// whose message begins with the JSON path of the failing part ("layouts[1].nodes[0]: ...").
// Reading carries on past a failure wherever the structure allows, and validation runs only
// when reading found nothing.

#include <string>

#include <nlohmann/json.hpp>

#include "kestrun/layout/export.hpp"
#include "kestrun/layout/load_error.hpp"

namespace kestrun::layout {

KESTRUN_LAYOUT_API LayoutLoadResult load_from_file(const std::string& path);
KESTRUN_LAYOUT_API LayoutLoadResult load_from_json(const nlohmann::json& document);

}  // namespace kestrun::layout
