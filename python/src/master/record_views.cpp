#include "record_views.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "types/place.hpp"

namespace kestrun_py {

namespace {

// The registry shared by the live views into one record, found by the record's address. A
// registry lives as long as a view holds it, and every view keeps its record alive, so an
// expired entry never belongs to a live record. Used with the interpreter lock held.
std::shared_ptr<ViewRegistry> registry_of(const void* record) {
  static auto* registries = new std::unordered_map<const void*, std::weak_ptr<ViewRegistry>>();
  static std::size_t prune_at = 64;
  if (registries->size() >= prune_at) {
    std::erase_if(*registries, [](const auto& entry) { return entry.second.expired(); });
    prune_at = std::max<std::size_t>(64, 2 * registries->size());
  }
  auto& slot = (*registries)[record];
  auto registry = slot.lock();
  if (!registry) {
    registry = std::make_shared<ViewRegistry>();
    slot = registry;
  }
  return registry;
}

}  // namespace

std::vector<Typed<Ref<kestrun::types::Error>>> error_views(std::vector<kestrun::types::Error>& errors,
                                                           pybind11::handle owner) {
  const Place elements = Place{owner, registry_of(&errors), {}}.below(&errors);
  std::vector<Typed<Ref<kestrun::types::Error>>> views;
  views.reserve(errors.size());
  for (auto& error : errors) views.push_back({elements.view(error)});
  return views;
}

}  // namespace kestrun_py
