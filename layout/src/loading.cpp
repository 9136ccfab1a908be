// Loading a LIF document: every reading problem is collected with its JSON path.

#include <fstream>
#include <ios>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/layout/loading.hpp"
#include "kestrun/layout/readers.hpp"
#include "kestrun/layout/validation.hpp"

namespace kestrun::layout {
namespace {

using nlohmann::json;
using Errors = std::vector<LayoutLoadError>;

LayoutLoadResult failure(LayoutLoadErrorKind kind, std::string message) {
  LayoutLoadResult result;
  result.errors.push_back(LayoutLoadError{kind, std::move(message)});
  return result;
}

// Reads `value` into a fresh T. On failure appends "<path>: <what>" with the kind the
// exception maps to and returns nothing; exceptions outside this map pass through.
template <class T>
std::optional<T> read_part(const json& value, const std::string& path, Errors& errors) {
  auto report = [&](LayoutLoadErrorKind kind, const std::exception& e) {
    errors.push_back(LayoutLoadError{kind, path + ": " + e.what()});
  };
  try {
    T part{};
    from_json(value, part);
    return part;
  } catch (const json::out_of_range& e) {
    report(LayoutLoadErrorKind::MissingField, e);
  } catch (const json::type_error& e) {
    report(LayoutLoadErrorKind::InvalidValue, e);
  } catch (const json::exception& e) {
    report(LayoutLoadErrorKind::JsonError, e);
  } catch (const std::invalid_argument& e) {
    report(LayoutLoadErrorKind::InvalidValue, e);
  }
  return std::nullopt;
}

// Reads every element of the array under `key` on its own so that each bad one is reported
// with its own path; elements that read cleanly are dropped.
template <class T>
void reread_elements(const json& layout, const char* key, const std::string& layout_path,
                     Errors& errors) {
  if (!layout.contains(key) || !layout.at(key).is_array()) return;
  const json& elements = layout.at(key);
  for (std::size_t j = 0; j < elements.size(); ++j) {
    read_part<T>(elements[j], layout_path + "." + key + "[" + std::to_string(j) + "]", errors);
  }
}

void read_layouts(const json& layouts, LIF& lif, Errors& errors) {
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const json& element = layouts[i];
    const std::string path = "layouts[" + std::to_string(i) + "]";
    if (auto layout = read_part<Layout>(element, path, errors)) {
      lif.layouts.push_back(std::move(*layout));
      continue;
    }
    if (!element.is_object()) continue;
    reread_elements<Node>(element, "nodes", path, errors);
    reread_elements<Edge>(element, "edges", path, errors);
    reread_elements<Station>(element, "stations", path, errors);
  }
}

// The whole content of an open file, or nothing after an I/O error. Errors that surface
// as exceptions inside the stream (reading a directory) leave it bad as well.
std::optional<std::string> read_content(std::ifstream& in) {
  std::string text;
  char buffer[1 << 16];
  try {
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

LayoutLoadResult load_from_json(const json& document) {
  if (!document.is_object()) {
    return failure(LayoutLoadErrorKind::JsonError, "Top-level JSON value is not an object.");
  }
  LIF lif{};
  Errors errors;

  if (!document.contains("metaInformation")) {
    errors.push_back({LayoutLoadErrorKind::MissingField, "metaInformation: missing required field"});
  } else if (auto meta = read_part<MetaInformation>(document.at("metaInformation"),
                                                    "metaInformation", errors)) {
    lif.metaInformation = std::move(*meta);
  }

  if (!document.contains("layouts")) {
    errors.push_back({LayoutLoadErrorKind::MissingField, "layouts: missing required field"});
  } else if (!document.at("layouts").is_array()) {
    errors.push_back({LayoutLoadErrorKind::InvalidValue, "layouts: must be an array"});
  } else {
    read_layouts(document.at("layouts"), lif, errors);
  }

  LayoutLoadResult result;
  if (errors.empty()) errors = validate_layout(lif);
  if (errors.empty()) {
    result.lif = std::move(lif);
  } else {
    result.errors = std::move(errors);
  }
  return result;
}

LayoutLoadResult load_from_file(const std::string& path) {
  const std::string quoted = "LIF config file '" + path + "'.";
  // The file system would see the path cut at its first NUL byte: another file entirely.
  if (path.find('\0') != std::string::npos) {
    return failure(LayoutLoadErrorKind::FileOpenFailed, "Cannot open " + quoted);
  }
  std::optional<std::string> text;
  {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return failure(LayoutLoadErrorKind::FileOpenFailed, "Cannot open " + quoted);
    text = read_content(in);
  }  // closed here, before parsing
  if (!text) return failure(LayoutLoadErrorKind::FileReadFailed, "I/O error while reading " + quoted);

  json document;
  try {
    document = json::parse(*text, /*cb=*/nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    // Not only syntax errors: a number too large for a double (out_of_range 406) lands here.
    return failure(LayoutLoadErrorKind::JsonError,
                   "JSON parse error in '" + path + "': " + e.what());
  }
  return load_from_json(document);
}

}  // namespace kestrun::layout
