#include "record_views.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "types/member_kinds.hpp"

namespace kestrun_py {

namespace {

// The view tree of one read-only result record, found by the record's address. The record's lists
// never change, so its views never detach; the tree still places views of nested lists and
// optionals, which writes through an element view can replace. A tree without views left in it
// is dropped on a later read: views keep their record alive, so a record that a tree still
// serves cannot have been freed and its address reused. Used with the interpreter lock held.
Region& region_of(const void* record) {
  static auto* regions = new std::unordered_map<const void*, std::unique_ptr<Region>>();
  static std::size_t prune_at = 64;
  if (regions->size() >= prune_at) {
    std::erase_if(*regions, [](const auto& entry) { return entry.second->empty(); });
    prune_at = std::max<std::size_t>(64, 2 * regions->size());
  }
  auto& region = (*regions)[record];
  if (!region) region = std::make_unique<Region>();
  return *region;
}

constexpr unsigned errors_member = 1;

}  // namespace

std::vector<Typed<Ref<kestrun::types::Error>>> error_views(std::vector<kestrun::types::Error>& errors,
                                                           pybind11::handle owner) {
  using View = ViewOf<kestrun::types::Error>;
  std::vector<pybind11::object> shells;
  shells.reserve(errors.size());
  for (std::size_t i = 0; i < errors.size(); ++i) shells.push_back(View::shell());
  // From here until every view is placed, no Python code runs.
  const Anchor record{owner.ptr(), &region_of(&errors), nullptr, 0, MemberPath{}};
  Slot& slot = record.slot_of(errors_member);
  std::vector<Typed<Ref<kestrun::types::Error>>> views;
  views.reserve(errors.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    View::place(shells[i], errors[i], record.element_of(slot, static_cast<std::uint32_t>(i)));
    views.push_back({std::move(shells[i])});
  }
  return views;
}

}  // namespace kestrun_py
