#include "kestrun/client/adapter/adapter.hpp"
#include <stdexcept>
namespace kestrun::client::adapter {
namespace detail {
class AdapterCore {
 public:
  std::shared_ptr<execution::ProtocolAdapter> protocol;
  std::shared_ptr<StateManager> state;
};
}  // namespace detail
std::shared_ptr<Adapter> Adapter::make(std::shared_ptr<execution::ProtocolAdapter> protocol) {
  if (!protocol) throw std::invalid_argument("Adapter::make: the protocol adapter is null");
  auto core = std::make_shared<detail::AdapterCore>();
  core->protocol = std::move(protocol);
  core->state = std::shared_ptr<StateManager>(new StateManager());
  return std::shared_ptr<Adapter>(new Adapter(std::move(core)));
}
Adapter::Adapter(std::shared_ptr<detail::AdapterCore> core) : core_(std::move(core)) {}
Adapter::~Adapter() = default;
std::shared_ptr<StateManager> Adapter::state_manager() const { return core_->state; }
void Adapter::on_navigate(NavigateHandler) {}
void Adapter::on_action(ActionHandler) {}
void Adapter::on_localize(LocalizeHandler) {}
void Adapter::start() {}
void Adapter::stop() {}
}  // namespace kestrun::client::adapter
