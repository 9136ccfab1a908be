#include "ref.hpp"

#include <algorithm>
#include <functional>

namespace kestrun_py {

bool Dependent::lies_in(const void* begin, std::size_t size) const {
  const auto* first = static_cast<const std::byte*>(begin);
  const auto* last = first + size;
  std::less<const std::byte*> before;
  return std::any_of(anchors_.begin(), anchors_.end(), [&](const void* anchor) {
    const auto* at = static_cast<const std::byte*>(anchor);
    return !before(at, first) && before(at, last);
  });
}

void ViewRegistry::remove(Dependent* dependent) {
  // Searched from the back: the newest views usually go first (Python frees a list's items
  // from the last one), which keeps dropping a list of n views linear rather than quadratic.
  // Order does not matter: swap with the last one instead of shifting the rest.
  auto it = std::find(dependents_.rbegin(), dependents_.rend(), dependent);
  if (it == dependents_.rend()) return;
  *it = dependents_.back();
  dependents_.pop_back();
}

void ViewRegistry::adopt(std::unique_ptr<Dependent> dependent) {
  if (adopted_.size() >= prune_at_) {
    drop_expired();
    prune_at_ = std::max<std::size_t>(64, 2 * adopted_.size());
  }
  add(dependent.get());
  adopted_.push_back(std::move(dependent));
}

void ViewRegistry::drop_expired() {
  std::erase_if(dependents_, [](Dependent* dependent) { return dependent->expired(); });
  std::erase_if(adopted_, [](const std::unique_ptr<Dependent>& owned) { return owned->expired(); });
}

void ViewRegistry::release(const void* begin, std::size_t size) {
  if (dependents_.empty()) return;
  std::vector<Dependent*> keep;
  std::vector<Dependent*> leaving;
  for (Dependent* dependent : dependents_) {
    (dependent->lies_in(begin, size) ? leaving : keep).push_back(dependent);
  }
  if (leaving.empty()) return;
  dependents_ = std::move(keep);
  // Detaching copies C++ values only; it runs no Python code, so the list cannot change meanwhile.
  for (Dependent* dependent : leaving) dependent->detach();
  // Trackers of enum views are done once detached.
  std::erase_if(adopted_, [&](const std::unique_ptr<Dependent>& owned) {
    return std::find(leaving.begin(), leaving.end(), owned.get()) != leaving.end();
  });
}

}  // namespace kestrun_py
