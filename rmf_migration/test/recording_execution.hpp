#pragma once
// Executions that record what the migration layer reports on them, made without a client
// adapter.

#include <atomic>
#include <kestrun/client/adapter/execution.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrun::rmf_migration::testing {

// Every report, in order: "success" or "failure: <message>".
class Reports {
 public:
  void add(std::string report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

template <class Kind>
class Recording : public Kind {
 public:
  void report_success() override {
    if (this->settle(Kind::Outcome::SUCCEEDED)) reports.add("success");
  }
  void report_failure(const std::string& message) override {
    if (this->settle(Kind::Outcome::FAILED)) reports.add("failure: " + message);
  }
  Reports reports;
};

using RecordingOrderExecution = Recording<kestrun::client::adapter::OrderExecution>;
using RecordingActionExecution = Recording<kestrun::client::adapter::ActionExecution>;

}  // namespace kestrun::rmf_migration::testing
