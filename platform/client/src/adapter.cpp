// The client Adapter's public face; the work happens in its core.

#include "kestrun/client/adapter/adapter.hpp"

#include <stdexcept>
#include <utility>

#include "adapter_core.hpp"

namespace kestrun::client::adapter {

// Calls forward to a core that the worker thread co-owns while it runs, so the core can outlive
// the Adapter.
std::shared_ptr<Adapter> Adapter::make(std::shared_ptr<execution::ProtocolAdapter> protocol) {
  if (!protocol) throw std::invalid_argument("Adapter::make: the protocol adapter is null");
  return std::shared_ptr<Adapter>(new Adapter(std::make_shared<detail::AdapterCore>(std::move(protocol))));
}

Adapter::Adapter(std::shared_ptr<detail::AdapterCore> core) : core_(std::move(core)) {}

// Unlike stop(), release() does not wait for a handler that is still running; the worker then
// disconnects as it ends.
Adapter::~Adapter() { core_->release(); }

std::shared_ptr<StateManager> Adapter::state_manager() const { return core_->state_manager(); }

void Adapter::on_navigate(NavigateHandler handler) { core_->set_navigate(std::move(handler)); }
void Adapter::on_action(ActionHandler handler) { core_->set_action(std::move(handler)); }
void Adapter::on_localize(LocalizeHandler handler) { core_->set_localize(std::move(handler)); }

// Zero or negative throws std::invalid_argument; 48 h is cut to 24 h.
void Adapter::set_state_interval(std::chrono::milliseconds interval) { core_->set_state_interval(interval); }

void Adapter::start() { core_->start(); }
// Called from inside a handler, this returns before the worker has ended and disconnected.
void Adapter::stop() { core_->stop(); }

}  // namespace kestrun::client::adapter
