#pragma once
// What a Python message object holds: its own value (an owner) or a place inside the value of
// another Python object (a view). A view of a list element or of an optional's value lives in
// storage that the owner frees when it replaces that member; before that happens the view takes
// a private copy of what it saw ("detaches"), so it never touches freed memory.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace kestrun_py {

namespace py = pybind11;

// The addresses of the replaceable containers (a vector or an optional member) on the way from
// an owner's value down to one view. A view must detach when any of them is replaced.
using Anchors = std::vector<const void*>;

// Something living below a replaceable container: a message view or an enum view.
class Dependent {
 public:
  explicit Dependent(Anchors anchors) : anchors_(std::move(anchors)) {}
  virtual ~Dependent() = default;
  Dependent(const Dependent&) = delete;
  Dependent& operator=(const Dependent&) = delete;

  // True when one of the anchors lies in the bytes [begin, begin + size).
  bool lies_in(const void* begin, std::size_t size) const;
  // Copy the value now seen into storage of its own; it no longer follows the old owner.
  virtual void detach() = 0;
  // True once the object it stands for is gone (only trackers of enum views expire).
  virtual bool expired() const { return false; }

 protected:
  Anchors anchors_;
};

// The dependents of one owner's value. Shared by the owner and every view into it.
class ViewRegistry {
 public:
  ViewRegistry() = default;
  ViewRegistry(const ViewRegistry&) = delete;
  ViewRegistry& operator=(const ViewRegistry&) = delete;

  void add(Dependent* dependent) { dependents_.push_back(dependent); }
  void remove(Dependent* dependent);
  // Keeps an enum view's tracker until the enum object is gone.
  void adopt(std::unique_ptr<Dependent> dependent);

  // Called before the member occupying [begin, begin + size) is replaced: every dependent
  // anchored inside it detaches and leaves this registry.
  void release(const void* begin, std::size_t size);

 private:
  std::vector<Dependent*> dependents_;
  void drop_expired();

  std::vector<std::unique_ptr<Dependent>> adopted_;
  std::size_t prune_at_ = 64;
};

template <class T>
class Ref final : public Dependent {
 public:
  // A new owner holding a value-initialised T.
  Ref() : Dependent({}), owned_(std::make_unique<T>()), value_(owned_.get()) {}
  explicit Ref(T value) : Dependent({}), owned_(std::make_unique<T>(std::move(value))), value_(owned_.get()) {}

  // A view of *place inside the value of `parent`.
  Ref(T* place, py::object parent, std::shared_ptr<ViewRegistry> registry, Anchors anchors)
      : Dependent(std::move(anchors)), value_(place), parent_(std::move(parent)), registry_(std::move(registry)) {
    if (!anchors_.empty()) registry_->add(this);
  }

  ~Ref() override {
    if (!anchors_.empty()) registry_->remove(this);
  }

  T& get() const { return *value_; }

  // The registry that views into this object's value join.
  const std::shared_ptr<ViewRegistry>& registry() {
    if (!registry_) registry_ = std::make_shared<ViewRegistry>();
    return registry_;
  }
  const Anchors& anchors() const { return anchors_; }

  // Replaces a member, detaching every view that lives inside the old one first.
  template <class M>
  void assign(M T::*member, M value) {
    M& slot = value_->*member;
    if (registry_) registry_->release(&slot, sizeof(M));
    slot = std::move(value);
  }

  void detach() override {
    owned_ = std::make_unique<T>(*value_);
    value_ = owned_.get();
    anchors_.clear();
    registry_.reset();
    // parent_ stays: dropping it here could run arbitrary destructors during a registry walk.
  }

 private:
  std::unique_ptr<T> owned_;
  T* value_;
  py::object parent_;
  std::shared_ptr<ViewRegistry> registry_;
};

}  // namespace kestrun_py
