// The outcome every execution records once, and the executions the client adapter hands out.

#include "kestrun/client/adapter/execution.hpp"

#include <utility>

#include "access.hpp"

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

namespace detail {

bool ExecutionAccess::cancel(Execution& execution) { return execution.settle(Execution::Outcome::CANCELLED); }

namespace {

// `Base` (OrderExecution or ActionExecution) reporting to a mailbox. Reports after the adapter
// is gone find no mailbox and change nothing else.
template <class Base>
class MailboxExecution final : public Base {
 public:
  MailboxExecution(std::weak_ptr<Mailbox> mailbox, std::uint64_t key)
      : mailbox_(std::move(mailbox)), key_(key) {}

  ~MailboxExecution() override {
    if (this->settle(Execution::Outcome::FAILED)) {
      post(false, "the request's execution was released without a report");
    }
  }

  void report_success() override {
    if (this->settle(Execution::Outcome::SUCCEEDED)) post(true, {});
  }

  void report_failure(const std::string& message) override {
    if (this->settle(Execution::Outcome::FAILED)) post(false, message);
  }

 private:
  void post(bool success, std::string message) noexcept {
    try {
      if (const auto mailbox = mailbox_.lock()) mailbox->post(Report{key_, success, std::move(message)});
    } catch (const std::exception&) {
      // Only allocation can fail here; the request then stays open until cancelled.
    }
  }

  std::weak_ptr<Mailbox> mailbox_;
  std::uint64_t key_;
};

}  // namespace

std::shared_ptr<OrderExecution> make_order_execution(std::weak_ptr<Mailbox> mailbox, std::uint64_t key) {
  return std::make_shared<MailboxExecution<OrderExecution>>(std::move(mailbox), key);
}

std::shared_ptr<ActionExecution> make_action_execution(std::weak_ptr<Mailbox> mailbox, std::uint64_t key) {
  return std::make_shared<MailboxExecution<ActionExecution>>(std::move(mailbox), key);
}

}  // namespace detail
}  // namespace kestrun::client::adapter
