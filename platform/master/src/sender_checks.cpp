/*
 * Checks the header of a message received for a vehicle before its content is used. foreign_header
 * compares it with the vehicle's identity and protocol version, and check_state_header_id turns
 * the verdict of the book's StateHeaderIds into a decision and a line to report.
 */
#include "sender_checks.hpp"

#include <string_view>

namespace kestrun::master::detail {

namespace {

// A text from the wire as a report shows it: quoted, and cut short, so that a hostile header
// cannot make the report long.
std::string quoted(std::string_view text) {
  constexpr std::size_t longest = 64;
  if (text.size() <= longest) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, longest)) + "...'";
}

// Compares the whole part before the first dot: "2.1.0" and "2" pass, "20.1" and an empty version
// do not.
bool is_major_version_2(std::string_view version) { return version.substr(0, version.find('.')) == "2"; }

}  // namespace

std::optional<std::string> foreign_header(const AGV& agv, const types::Header& header) {
  if (header.manufacturer != agv.get_manufacturer() || header.serial_number != agv.get_serial_number()) {
    return "its header names " + quoted(header.manufacturer) + "/" + quoted(header.serial_number) +
           ", not this vehicle";
  }
  if (!is_major_version_2(header.version)) {
    return "its header's version " + quoted(header.version) + " is not of major version 2";
  }
  return std::nullopt;
}

StateIdCheck check_state_header_id(VehicleBook& book, const types::Header& header) {
  using Verdict = StateHeaderIds::Verdict;
  // Copied before judge runs, because judging may replace the id applied last and the report names
  // the earlier one.
  const std::optional<std::uint32_t> last = book.state_header_ids.last_applied();
  const std::string id = std::to_string(header.header_id);
  // Reads last only when called, so the Apply case, which may be a vehicle's first State with no
  // earlier id, never touches an empty optional.
  const auto than_last = [&] { return std::to_string(*last) + ", that of the State applied last"; };
  switch (book.state_header_ids.judge(header.header_id)) {
    case Verdict::Apply:
      return {};
    case Verdict::Follow:
      // The State is applied and reported too: the vehicle's count has moved to a new sequence.
      return {true, "counting its states anew from header id " + id + ", the last of " +
                        std::to_string(StateHeaderIds::rising_run_to_follow) +
                        " in a row that rose among themselves but not from " + than_last()};
    case Verdict::NotNewer:
      return {false, "its header id " + id + " is not newer than " + than_last()};
    case Verdict::TooFarAhead:
      return {false, "its header id " + id + " is more than " + std::to_string(StateHeaderIds::longest_step) +
                         " ahead of " + than_last()};
  }
  return {};
}

}  // namespace kestrun::master::detail
