/*
 * Forwards each report and query to the execution it holds; without one, reports are dropped and
 * the command counts as finished and not okay.
 */
#include "kestrun/rmf_migration/command_execution.hpp"

#include "client_library.hpp"

namespace kestrun::rmf_migration {

void CommandExecution::finished() {
  if (execution_) execution_->report_success();
}

void CommandExecution::failed(const std::string& message) {
  if (execution_) execution_->report_failure(message);
}

bool CommandExecution::okay() const { return execution_ ? execution_->okay() : false; }

bool CommandExecution::is_finished() const { return execution_ ? execution_->is_finished() : true; }

}  // namespace kestrun::rmf_migration
