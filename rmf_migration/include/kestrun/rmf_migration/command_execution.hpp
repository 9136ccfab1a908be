#pragma once
// The handle through which the fleet adapter reports the outcome of one request.
//
// It shares the request's execution object of the vehicle-side client library (an order
// execution for a navigation, an action execution for an action or a localization) and the
// request's identifier, so both live as long as the handle. Without an execution (null) every
// report is a no-op. Reports never wait for the client library's threads; the first report of
// an execution wins.

#include <memory>
#include <string>
#include <utility>

#include "kestrun/rmf_migration/activity_identifier.hpp"

namespace kestrun::client::adapter {
class Execution;
}

namespace kestrun::rmf_migration {

class CommandExecution {
 public:
  CommandExecution(std::shared_ptr<kestrun::client::adapter::Execution> execution,
                   ActivityIdentifierPtr identifier)
      : execution_(std::move(execution)), identifier_(std::move(identifier)) {}

  // Reports success.
  void finished();
  // Reports failure with `message`.
  void failed(const std::string& message);
  // Neither failed nor cancelled; false without an execution.
  bool okay() const;
  // Reported or cancelled; true without an execution.
  bool is_finished() const;

  ActivityIdentifierPtr identifier() const { return identifier_; }

 private:
  std::shared_ptr<kestrun::client::adapter::Execution> execution_;
  ActivityIdentifierPtr identifier_;
};

}  // namespace kestrun::rmf_migration
