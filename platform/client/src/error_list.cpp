// The adapter's own errors: repeats collapsed, the list capped, texts made safe to encode.

#include "error_list.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kestrun::client::adapter::detail {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view ellipsis = "...";

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when there is none
// (overlong forms, surrogates and code points above U+10FFFF are not well-formed).
std::size_t sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < second_low || byte(1) > second_high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!continuation(byte(i))) return 0;
  }
  return length;
}

// The references that say what an error is about: all but the id of the message that caused it.
std::vector<types::ErrorReference> subject(const types::Error& error) {
  std::vector<types::ErrorReference> references;
  if (!error.error_references) return references;
  for (const auto& reference : *error.error_references) {
    if (reference.reference_key != "headerId") references.push_back(reference);
  }
  return references;
}

bool same_kind(const types::Error& a, const types::Error& b) {
  return a.error_type == b.error_type && a.error_level == b.error_level && subject(a) == subject(b);
}

}  // namespace

std::string bounded_text(std::string_view text, std::size_t max_bytes) {
  std::string valid;
  valid.reserve(std::min(text.size(), max_bytes + replacement_character.size()));
  // Reading stops shortly after the limit: the rest is cut anyway.
  while (!text.empty() && valid.size() <= max_bytes) {
    const std::size_t length = sequence_length(text);
    if (length == 0) {
      valid.append(replacement_character);
      text.remove_prefix(1);
    } else {
      valid.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  if (valid.size() <= max_bytes && text.empty()) return valid;
  std::size_t cut = max_bytes > ellipsis.size() ? max_bytes - ellipsis.size() : 0;
  while (cut > 0 && continuation(static_cast<unsigned char>(valid[cut]))) --cut;
  valid.resize(cut);
  valid.append(ellipsis.substr(0, std::min(ellipsis.size(), max_bytes)));
  return valid;
}

void ErrorList::add(types::Error error) {
  if (error.error_description) {
    error.error_description = bounded_text(*error.error_description, max_description_bytes);
  }
  if (error.error_references) {
    for (auto& reference : *error.error_references) {
      reference.reference_key = bounded_text(reference.reference_key, max_reference_bytes);
      reference.reference_value = bounded_text(reference.reference_value, max_reference_bytes);
    }
  }
  std::erase_if(errors_, [&](const types::Error& listed) { return same_kind(listed, error); });
  if (errors_.size() >= capacity) errors_.erase(errors_.begin(), errors_.end() - (capacity - 1));
  errors_.push_back(std::move(error));
}

}  // namespace kestrun::client::adapter::detail
