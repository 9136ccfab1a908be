/*
 * Checks MQTT topic names and filters and matches one against the other, walking the text level by
 * level between slashes without copying it. topic_matches() does not validate: it relies on "#"
 * being the last level, as valid_topic_filter() demands.
 */
#include "topic_filter.hpp"

namespace kestrun::transport {

bool valid_topic_name(std::string_view topic) {
  // The length is given because the NUL would otherwise end the set after "+#".
  return !topic.empty() && topic.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

bool valid_topic_filter(std::string_view filter) {
  if (filter.empty() || filter.find('\0') != std::string_view::npos) return false;
  std::size_t level_start = 0;
  while (true) {
    const std::size_t level_end = filter.find('/', level_start);
    // On the last level level_end is npos, and substr cuts the oversized count at the end of the
    // text.
    const std::string_view level = filter.substr(level_start, level_end - level_start);
    // A lone "+" or "#" has size 1 and passes; "a+" and "##" do not.
    if (level.size() > 1 && level.find_first_of("+#") != std::string_view::npos) return false;
    if (level == "#" && level_end != std::string_view::npos) return false;
    if (level_end == std::string_view::npos) return true;
    level_start = level_end + 1;
  }
}

bool topic_matches(std::string_view filter, std::string_view topic) {
  if (!topic.empty() && topic.front() == '$' && !filter.empty() &&
      (filter.front() == '+' || filter.front() == '#'))
    return false;
  std::size_t f = 0;
  std::size_t t = 0;
  while (true) {
    const std::size_t f_end = filter.find('/', f);
    const std::string_view level = filter.substr(f, f_end - f);
    if (level == "#") return true;  // also matches the parent level ("a/#" takes "a")
    const std::size_t t_end = topic.find('/', t);
    if (level != "+" && level != topic.substr(t, t_end - t)) return false;
    const bool filter_done = f_end == std::string_view::npos;
    const bool topic_done = t_end == std::string_view::npos;
    // Filter "a/#" against topic "a" ends the topic first and matches, while "a/b" does not.
    // Filter "a" against "a/b" ends the filter first and fails before f_end + 1 is evaluated.
    if (filter_done || topic_done) {
      if (filter_done && topic_done) return true;
      // Only a trailing "/#" may follow the last level of the topic.
      return topic_done && filter.substr(f_end + 1) == "#";
    }
    f = f_end + 1;
    t = t_end + 1;
  }
}

}  // namespace kestrun::transport
