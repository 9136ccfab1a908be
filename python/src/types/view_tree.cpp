/*
 * Keeps the tree of regions and slots that records which views lie in replaceable storage. Anchors
 * create slots and regions on demand as a read goes down, and views link themselves into a slot's
 * list. When a view leaves, the branches it empties are pruned upwards. When a member is replaced,
 * release() collects the views beneath it, copies all their values, then switches them over and
 * drops the branch; this must happen before the old storage is freed.
 */
#include "view_tree.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kestrun_py {

MemberPath MemberPath::then(unsigned member) const {
  // Ten steps of six bits fill 60 bits; a nonzero digit above bit 54 means the tenth step is
  // already taken.
  if (member == 0 || member >= (1u << bits_per_step) || (code_ >> (bits_per_step * (max_steps - 1))) != 0) {
    throw std::length_error("member path too long");
  }
  MemberPath longer;
  longer.code_ = (code_ << bits_per_step) | member;
  return longer;
}

bool MemberPath::within(MemberPath outer) const {
  // Path 3, 5 is 3 * 64 + 5 = 197. Against outer 3 it shifts down to 3 and matches; against outer
  // 4 it also stops at 3 and does not. Every path is within the empty one.
  std::uint64_t code = code_;
  while (code > outer.code_) code >>= bits_per_step;
  return code == outer.code_;
}

Anchor Anchor::member(unsigned member) const {
  Anchor inner = *this;
  inner.path = path.then(member);
  return inner;
}

Anchor Anchor::element(unsigned member, std::uint32_t index) const {
  return element_of(slot_of(member), index);
}

Anchor Anchor::element_of(Slot& in, std::uint32_t element) const {
  // The path restarts empty because it now counts from the element, not from the enclosing region.
  return Anchor{root, base, &in, element, MemberPath{}};
}

void Dependent::leave() noexcept {
  if (slot_ != nullptr) Slot::remove(*this);
}

Region::~Region() = default;

Slot& Region::slot(MemberPath path) {
  for (const auto& slot : slots_) {
    if (slot->path_ == path) return *slot;
  }
  // Slots are held by pointer because views and anchors keep their addresses while this vector
  // grows.
  slots_.push_back(std::make_unique<Slot>(*this, path));
  return *slots_.back();
}

Slot::~Slot() = default;

Region& Slot::element(std::uint32_t index) {
  auto& region = elements_[index];
  if (!region) region = std::make_unique<Region>(this, index);
  return *region;
}

Region* Slot::find_element(std::uint32_t index) const {
  auto it = elements_.find(index);
  return it == elements_.end() ? nullptr : it->second.get();
}

void Slot::add(Dependent& dependent) noexcept {
  dependent.slot_ = this;
  dependent.prev_ = nullptr;
  dependent.next_ = first_;
  if (first_ != nullptr) first_->prev_ = &dependent;
  first_ = &dependent;
}

void Slot::remove(Dependent& dependent) noexcept {
  Slot* slot = dependent.slot_;
  if (dependent.prev_ != nullptr) {
    dependent.prev_->next_ = dependent.next_;
  } else {
    slot->first_ = dependent.next_;
  }
  if (dependent.next_ != nullptr) dependent.next_->prev_ = dependent.prev_;
  dependent.slot_ = nullptr;
  dependent.prev_ = dependent.next_ = nullptr;
  // May free `slot`, so nothing may use it afterwards.
  slot->prune();
}

void Slot::prune() noexcept {
  Slot* slot = this;
  // Climbs until something is still in use. A root's region has no parent and never counts as
  // unused, so the loop ends there at the latest.
  while (slot->unused()) {
    Region* region = slot->region_;
    auto& slots = region->slots_;
    auto it =
        std::find_if(slots.begin(), slots.end(), [&](const auto& owned) { return owned.get() == slot; });
    std::swap(*it, slots.back());
    slots.pop_back();  // frees `slot`
    if (!region->unused()) return;
    slot = region->parent_;
    slot->elements_.erase(region->index_);  // frees `region`
  }
}

// Takes every view beneath a set of slots out of the tree: all copies are made first, so that an
// allocation failure leaves every view where it was.
class Detacher {
 public:
  void collect(const Slot& slot) {
    for (Dependent* dependent = slot.first_; dependent != nullptr; dependent = dependent->next_) {
      views_.push_back(dependent);
    }
    for (const auto& [index, region] : slot.elements_) {
      for (const auto& inner : region->slots_) collect(*inner);
    }
  }

  Released detach_all() {
    Released released;
    // Reserved up front so that the noexcept commits can append without allocating.
    released.reserve(views_.size());
    std::size_t staged = 0;
    try {
      for (; staged < views_.size(); ++staged) views_[staged]->stage();
    } catch (...) {
      // The view whose stage() threw changed nothing, so only those before it are undone.
      for (std::size_t i = 0; i < staged; ++i) views_[i]->unstage();
      throw;
    }
    // A commit may free the view's own record (an enum view's), so nothing touches it afterwards.
    for (Dependent* dependent : views_) {
      // Unlinked first, so a view destroyed during or after its commit does not try to leave a
      // slot that is going away.
      dependent->slot_ = nullptr;
      dependent->prev_ = dependent->next_ = nullptr;
      dependent->commit(released);
    }
    return released;
  }

 private:
  std::vector<Dependent*> views_;
};

Released release(Region& region, MemberPath path) {
  auto inside = [&](const std::unique_ptr<Slot>& slot) { return slot->path_.within(path); };
  if (std::none_of(region.slots_.begin(), region.slots_.end(), inside)) return {};

  Detacher detacher;
  for (const auto& slot : region.slots_) {
    if (inside(slot)) detacher.collect(*slot);
  }
  Released released = detacher.detach_all();
  // Every view beneath those slots has left; their slots and regions go as a whole.
  std::erase_if(region.slots_, inside);
  // A root's region stays, even when empty, as its owner holds it.
  if (region.unused()) {
    Slot* parent = region.parent_;
    parent->elements_.erase(region.index_);  // frees `region`
    parent->prune();
  }
  return released;
}

}  // namespace kestrun_py
