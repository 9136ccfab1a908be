#pragma once
// The master calls every handler on its event thread, a thread CPython does not know. Through a
// plain Python callable, each call would make a Python thread state for that thread and drop it
// again, mapping and unmapping the thread's frame stack every time: far more than the call and
// its arguments cost. So each handler here is wrapped to keep the first thread state the thread
// gets, until the interpreter ends (one per event thread, a few kilobytes).

#include <pybind11/pybind11.h>

#include <functional>
#include <utility>

namespace kestrun_py {

// Makes the calling thread's Python thread state once and keeps it; takes the interpreter lock
// for that moment only. Call without holding the lock.
void keep_python_thread_state();

// `handler`, made to keep the thread state of the thread that calls it.
template <class... Args>
std::function<void(Args...)> with_kept_thread_state(std::function<void(Args...)> handler) {
  return [inner = std::move(handler)](Args... args) {
    keep_python_thread_state();
    inner(std::forward<Args>(args)...);
  };
}

}  // namespace kestrun_py
