#include "factsheet_view.hpp"

#include <memory>
#include <optional>
#include <unordered_map>

#include "types/casters.hpp"
#include "types/place.hpp"
#include "types/ref.hpp"

namespace kestrun_py {

namespace {

using kestrun::rmf_migration::RobotConfiguration;
using kestrun::types::Factsheet;

// The view registry of each RobotConfiguration that has live views. A configuration object
// cannot die while a view of it lives (the view holds it), so an entry whose registry has
// expired belongs to a dead object, maybe to a new one at the same address: it is replaced.
// Touched only with the interpreter lock held.
class Registries {
 public:
  std::shared_ptr<ViewRegistry> find(const RobotConfiguration& configuration) const {
    const auto found = registries_.find(&configuration);
    return found == registries_.end() ? nullptr : found->second.lock();
  }

  std::shared_ptr<ViewRegistry> find_or_make(const RobotConfiguration& configuration) {
    if (auto registry = find(configuration)) return registry;
    if (registries_.size() >= prune_at_) prune();
    auto registry = std::make_shared<ViewRegistry>();
    registries_[&configuration] = registry;
    return registry;
  }

 private:
  void prune() {
    std::erase_if(registries_, [](const auto& entry) { return entry.second.expired(); });
    prune_at_ = std::max<std::size_t>(64, 2 * registries_.size());
  }

  std::unordered_map<const RobotConfiguration*, std::weak_ptr<ViewRegistry>> registries_;
  std::size_t prune_at_ = 64;
};

Registries& registries() {
  static auto* const instance = new Registries();  // never destroyed: views may outlive static destruction
  return *instance;
}

}  // namespace

void bind_factsheet_property(py::class_<RobotConfiguration>& configuration) {
  auto get = [](py::object self) -> std::optional<Typed<Ref<Factsheet>>> {
    auto& value = self.cast<RobotConfiguration&>();
    if (!value.factsheet) return std::nullopt;
    const Place place{self, registries().find_or_make(value), Anchors{&value.factsheet}};
    return Typed<Ref<Factsheet>>{place.view(*value.factsheet)};
  };
  auto set = [](RobotConfiguration& value, std::optional<Factsheet> factsheet) {
    if (auto registry = registries().find(value)) registry->release(&value.factsheet, sizeof value.factsheet);
    value.factsheet = std::move(factsheet);
  };
  configuration.def_property("factsheet", py::cpp_function(get, py::is_method(configuration)),
                             py::cpp_function(set, py::is_method(configuration)));
}

}  // namespace kestrun_py
