#pragma once
// The vehicle program's answer to one request: it reports success or failure exactly once.
//
// The first report wins: later reports, and reports after the adapter cancelled the request
// (cancelOrder, stop), change nothing. An execution released without any report counts as a
// failure, so that an order never waits forever for an answer that can no longer come.
//
// Threading: report from any thread, at any time, also after the adapter is gone (the report is
// then ignored). A report never waits for the adapter's worker and never calls a handler.

#include <atomic>
#include <cstdint>
#include <string>

#include "kestrun/client/adapter/export.hpp"

namespace kestrun::client::adapter {

namespace detail {
struct ExecutionAccess;
}

class KESTRUN_CLIENT_API Execution {
 public:
  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;
  virtual ~Execution();

  virtual void report_success() = 0;
  virtual void report_failure(const std::string& message) = 0;

  // Neither failed nor cancelled (true while running).
  bool okay() const noexcept;
  // Reported, or cancelled by the adapter.
  bool is_finished() const noexcept;

 protected:
  enum class Outcome : std::uint8_t { PENDING, SUCCEEDED, FAILED, CANCELLED };

  Execution() = default;
  // Records `outcome` unless one is recorded already; true when this call recorded it.
  bool settle(Outcome outcome) noexcept;
  Outcome outcome() const noexcept { return outcome_.load(std::memory_order_acquire); }

 private:
  friend struct detail::ExecutionAccess;
  std::atomic<Outcome> outcome_{Outcome::PENDING};
};

// The answer to a NodeRequest: arrived at the node, or could not.
class KESTRUN_CLIENT_API OrderExecution : public Execution {
 protected:
  OrderExecution() = default;
};

// The answer to an ActionRequest or a LocalizationRequest.
class KESTRUN_CLIENT_API ActionExecution : public Execution {
 protected:
  ActionExecution() = default;
};

}  // namespace kestrun::client::adapter
