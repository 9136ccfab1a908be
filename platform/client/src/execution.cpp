// The outcome every execution records once.

#include "kestrun/client/adapter/execution.hpp"

namespace kestrun::client::adapter {

Execution::~Execution() = default;

bool Execution::settle(Outcome outcome) noexcept {
  Outcome expected = Outcome::PENDING;
  return outcome_.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel);
}

bool Execution::okay() const noexcept {
  const Outcome now = outcome();
  return now == Outcome::PENDING || now == Outcome::SUCCEEDED;
}

bool Execution::is_finished() const noexcept { return outcome() != Outcome::PENDING; }

}  // namespace kestrun::client::adapter
