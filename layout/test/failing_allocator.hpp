#pragma once
// Lets a test make one chosen allocation fail, to see what an edit leaves when memory runs out.

namespace kestrun::layout::test {

// The allocation `count` allocations from now (0: the next one) throws std::bad_alloc;
// a negative count turns the failure off. Only for code that runs on one thread meanwhile.
void fail_allocation_after(long count);

}  // namespace kestrun::layout::test
