#pragma once
// The error record that loading and validation report, and the result of a load.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrun/layout/records.hpp"

namespace kestrun::layout {

enum class LayoutLoadErrorKind : std::uint8_t {
  // Reported while loading.
  FileOpenFailed = 0,   // the file cannot be opened
  FileReadFailed = 1,   // reading the file's content failed
  JsonError = 2,        // not valid JSON, top level not an object, other JSON-library error
  MissingField = 3,     // a required key is absent
  InvalidValue = 4,     // wrong JSON type, unknown enumeration text, value out of its type's range
  // Reported by validation.
  DuplicateId = 5,
  UnresolvedReference = 6,
  EmptyCollection = 7,
  KnotVectorSizeMismatch = 8,
  ValueOutOfRange = 9,
};

struct LayoutLoadError {
  LayoutLoadErrorKind kind{};
  std::string message;  // loading errors begin with the JSON path of the failing part

  bool operator==(const LayoutLoadError&) const = default;
};

// Exactly one side is filled: `lif` when `errors` is empty, otherwise only the errors, in
// the order they were found.
struct LayoutLoadResult {
  std::optional<LIF> lif;
  std::vector<LayoutLoadError> errors;
};

}  // namespace kestrun::layout
