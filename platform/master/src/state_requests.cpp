// The stateRequests the master sends after it regained the broker (state_refresh.hpp says why).
// Event thread only.

#include <cstdint>
#include <random>
#include <string>

#include "kestrun/types/enums.hpp"
#include "master_core.hpp"
#include "vehicle_rules.hpp"

namespace kestrun::master::detail {

namespace {

// A factsheet that lists the vehicle's actions and leaves out an instant stateRequest.
bool refuses_state_requests(const VehicleBook& book) {
  if (!book.factsheet) return false;
  const auto& offered = book.factsheet->protocol_features.agv_actions;
  if (offered.empty()) return false;
  for (const auto& action : offered) {
    if (action.action_type != "stateRequest") continue;
    for (const auto scope : action.action_scopes) {
      if (scope == types::ActionScope::INSTANT) return false;
    }
  }
  return true;
}

// Onboarded, ONLINE, asking allowed, and no State since the broker was regained at `since`.
bool lacks_state_since(const VehicleBook& book, Clock::time_point since) {
  if (!book.onboarded || !is_online(book) || refuses_state_requests(book)) return false;
  return !book.state || book.state_at < since;
}

}  // namespace

std::string make_state_request_prefix() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::uint32_t> digits;
  static constexpr char hex[] = "0123456789abcdef";
  std::string prefix = "kestrun-";
  const std::uint32_t value = digits(random);
  for (int shift = 28; shift >= 0; shift -= 4) prefix += hex[(value >> shift) & 0xF];
  return prefix + "-";
}

void MasterCore::request_missing_states(Clock::time_point now) {
  const auto since = state_refresh.regained_at();
  if (!since) return;
  for (const auto& agv : state_refresh.take_due(now)) {
    if (!broker_up) break;  // lost again: the next regain starts over
    VehicleBook& book = book_of(*agv);
    {
      std::lock_guard lock(book.mutex);
      if (!lacks_state_since(book, *since)) continue;
    }
    std::lock_guard send(send_mutex);
    send_state_request_locked(*agv, state_request_prefix + std::to_string(state_requests_sent++));
  }
  watch(state_refresh.next_at());
}

}  // namespace kestrun::master::detail
