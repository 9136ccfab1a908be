#pragma once
// The errors the client adapter itself reports in the State (refused and unreadable messages,
// failed navigation, nothing to cancel), kept small whatever a client sends.
//
// Repeats collapse: an error of the same kind as one listed (same type and level, same
// references but for "headerId") replaces it, and the newest comes last. Beyond `capacity`
// errors the oldest go. Texts copied from the wire may be of any length and, in a decoder's
// message, hold bytes that are not UTF-8, which no State could be encoded with: descriptions
// and reference values are made valid UTF-8 and cut to a bounded length.
//
// Single-threaded: only the adapter's worker uses it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/types/status.hpp"

namespace kestrun::client::adapter::detail {

// `text` as valid UTF-8 of at most `max_bytes` bytes: each byte that does not belong to a
// well-formed sequence becomes U+FFFD, and a longer text is cut at a character boundary and
// ends with "...".
std::string bounded_text(std::string_view text, std::size_t max_bytes);

class ErrorList {
 public:
  static constexpr std::size_t capacity = 16;
  static constexpr std::size_t max_description_bytes = 512;
  static constexpr std::size_t max_reference_bytes = 256;

  void add(types::Error error);
  void clear() noexcept { errors_.clear(); }
  bool empty() const noexcept { return errors_.empty(); }
  // Oldest first.
  const std::vector<types::Error>& items() const noexcept { return errors_; }

 private:
  std::vector<types::Error> errors_;
};

}  // namespace kestrun::client::adapter::detail
