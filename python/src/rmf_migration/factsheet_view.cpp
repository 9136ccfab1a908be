#include "factsheet_view.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "types/member_kinds.hpp"

namespace kestrun_py {

namespace {

using kestrun::rmf_migration::RobotConfiguration;
using kestrun::types::Factsheet;

// The view tree of each RobotConfiguration whose factsheet was read, found by its address. A
// tree without views left in it is dropped on a later read: views keep their configuration
// alive, so a configuration that a tree still serves cannot have been freed and its address
// reused. Touched only with the interpreter lock held; never destroyed, since views may outlive
// static destruction.
Region& region_of(const RobotConfiguration& configuration) {
  static auto* const regions = new std::unordered_map<const RobotConfiguration*, std::unique_ptr<Region>>();
  static std::size_t prune_at = 64;
  if (regions->size() >= prune_at) {
    std::erase_if(*regions, [](const auto& entry) { return entry.second->empty(); });
    prune_at = std::max<std::size_t>(64, 2 * regions->size());
  }
  auto& region = (*regions)[&configuration];
  if (!region) region = std::make_unique<Region>();
  return *region;
}

constexpr unsigned factsheet_member = 1;

}  // namespace

void bind_factsheet_property(py::class_<RobotConfiguration>& configuration) {
  auto get = [](py::object self) -> std::optional<Typed<Ref<Factsheet>>> {
    auto& value = self.cast<RobotConfiguration&>();
    if (!value.factsheet) return std::nullopt;
    py::object shell = ViewOf<Factsheet>::shell();
    // From here until the view is placed, no Python code runs; making the shell may have.
    if (!value.factsheet) return std::nullopt;
    const Anchor at{self.ptr(), &region_of(value), nullptr, 0, MemberPath{}};
    ViewOf<Factsheet>::place(shell, *value.factsheet, at.element(factsheet_member, 0));
    return Typed<Ref<Factsheet>>{std::move(shell)};
  };
  auto set = [](RobotConfiguration& value, std::optional<Factsheet> factsheet) {
    Released released = release(region_of(value), MemberPath{}.then(factsheet_member));
    value.factsheet = std::move(factsheet);
    // `released` drops its references to the configuration only now, after the replacement.
  };
  configuration.def_property("factsheet", py::cpp_function(get, py::is_method(configuration)),
                             py::cpp_function(set, py::is_method(configuration)));
}

}  // namespace kestrun_py
