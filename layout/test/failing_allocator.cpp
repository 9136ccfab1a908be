// Replaces the global operator new of the test program (and so of the library it loads) with
// one that can be told to fail once.

#include "failing_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations_until_failure{-1};
}

namespace kestrun::layout::test {
void fail_allocation_after(long count) { allocations_until_failure.store(count); }
}  // namespace kestrun::layout::test

void* operator new(std::size_t size) {
  if (allocations_until_failure.load(std::memory_order_relaxed) >= 0 &&
      allocations_until_failure.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
