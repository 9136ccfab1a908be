// The tree of slots that views register with: which views a replaced member detaches, that a
// failed copy detaches none, and that the tree shrinks back as views go. No interpreter needed:
// the views here are stand-ins that hold no Python objects.

#include "view_tree.hpp"

#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

namespace kestrun_py {
namespace {

MemberPath path(std::initializer_list<unsigned> members) {
  MemberPath result;
  for (unsigned member : members) result = result.then(member);
  return result;
}

TEST(MemberPath, WithinItselfAndBelowItsPrefixesOnly) {
  struct Case {
    MemberPath inner, outer;
    bool within;
  };
  const Case cases[] = {
      {path({3}), path({3}), true},        {path({3, 1}), path({3}), true},
      {path({3, 1, 63}), path({3}), true}, {path({3}), path({3, 1}), false},
      {path({4, 1}), path({3}), false},    {path({1, 1}), path({63}), false},
      {path({63, 1}), path({1}), false},   {path({2}), MemberPath{}, true},
      {MemberPath{}, MemberPath{}, true},  {MemberPath{}, path({2}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.inner.within(c.outer), c.within);
}

TEST(MemberPath, RefusesMembersOutOfRangeAndEndlessChains) {
  EXPECT_THROW(MemberPath{}.then(0), std::length_error);
  EXPECT_THROW(MemberPath{}.then(64), std::length_error);
  MemberPath deep;
  for (int i = 0; i < 10; ++i) deep = deep.then(5);
  EXPECT_THROW(deep.then(5), std::length_error);
}

// A view stand-in that counts what happens to it.
class FakeView final : public Dependent {
 public:
  explicit FakeView(bool fails_to_copy = false) : fails_to_copy_(fails_to_copy) {}
  ~FakeView() { leave(); }

  int staged = 0, unstaged = 0, committed = 0;

 private:
  void stage() override {
    if (fails_to_copy_) throw std::bad_alloc();
    ++staged;
  }
  void unstage() noexcept override { ++unstaged; }
  void commit(Released& released) noexcept override {
    ++committed;
    released.emplace_back();
  }
  bool fails_to_copy_;
};

// Views of: root.1[0] (list at member 1), root.1[0].2[3].4 (a list in that element, then a
// plain member), root.5.6[0] (an optional inside the record at member 5), root.7[0] (another list).
struct Tree {
  Region root;
  FakeView element, nested, in_record, other;
  Tree() { place(); }
  void place() {
    Slot& list = root.slot(path({1}));
    list.add(element);
    list.element(0).slot(path({2})).add(nested);
    root.slot(path({5, 6})).add(in_record);
    root.slot(path({7})).add(other);
  }
};

TEST(Release, DetachesExactlyTheViewsInsideTheReplacedMember) {
  struct Case {
    MemberPath member;
    int element, nested, in_record, other;
  };
  const Case cases[] = {
      {path({1}), 1, 1, 0, 0},     // the list: its elements and everything beneath them
      {path({5}), 0, 0, 1, 0},     // a record: the optional inside it
      {path({5, 6}), 0, 0, 1, 0},  // the optional itself
      {path({5, 3}), 0, 0, 0, 0},  // another member of that record
      {path({6}), 0, 0, 0, 0},     // a member that shares a number with one further down
      {path({2}), 0, 0, 0, 0},     // a path that only exists inside an element
  };
  for (const Case& c : cases) {
    Tree tree;
    const Released released = release(tree.root, c.member);
    EXPECT_EQ(tree.element.committed, c.element);
    EXPECT_EQ(tree.nested.committed, c.nested);
    EXPECT_EQ(tree.in_record.committed, c.in_record);
    EXPECT_EQ(tree.other.committed, c.other);
    EXPECT_EQ(released.size(), static_cast<std::size_t>(c.element + c.nested + c.in_record + c.other));
    EXPECT_EQ(tree.element.slot() == nullptr, c.element == 1);
    EXPECT_EQ(tree.nested.slot() == nullptr, c.nested == 1);
  }
}

TEST(Release, InsideAnElementLeavesTheElementViewAttached) {
  Tree tree;
  Region& element = tree.root.slot(path({1})).element(0);
  const Released released = release(element, path({2}));
  EXPECT_EQ(tree.nested.committed, 1);
  EXPECT_EQ(tree.element.committed, 0);
  EXPECT_NE(tree.element.slot(), nullptr);
  EXPECT_EQ(tree.root.slot(path({1})).find_element(0), nullptr);  // nothing left in it
}

TEST(Release, AFailedCopyDetachesNothing) {
  Region root;
  FakeView first, failing(true), last;
  Slot& list = root.slot(path({1}));
  list.add(first);
  list.add(failing);
  list.element(2).slot(path({3})).add(last);
  EXPECT_THROW(release(root, path({1})), std::bad_alloc);
  for (const FakeView* view : {&first, &last}) {
    EXPECT_EQ(view->committed, 0);
    EXPECT_EQ(view->staged, view->unstaged);
    EXPECT_NE(view->slot(), nullptr);
  }
}

TEST(Slot, LastViewToGoFreesTheSlotsAndRegionsAboveIt) {
  Region root;
  {
    FakeView deep, element;
    Slot& list = root.slot(path({1}));
    list.element(4).slot(path({2})).add(deep);
    list.add(element);
    {
      FakeView other;
      root.slot(path({3})).add(other);
    }
    EXPECT_FALSE(root.empty());
    EXPECT_NE(list.find_element(4), nullptr);
  }
  EXPECT_TRUE(root.empty());
}

}  // namespace
}  // namespace kestrun_py
