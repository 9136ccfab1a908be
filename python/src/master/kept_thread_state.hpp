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

// A registration of `Owner` (void Owner::on_x(std::function<void(Args...)>)) whose handler keeps
// the thread state of the thread that calls it.
template <class Owner, class... Args>
auto keeping_thread_state(void (Owner::*registration)(std::function<void(Args...)>)) {
  return [registration](Owner& self, std::function<void(Args...)> handler) {
    if (handler) {
      handler = [inner = std::move(handler)](Args... args) {
        keep_python_thread_state();
        inner(std::forward<Args>(args)...);
      };
    }
    (self.*registration)(std::move(handler));
  };
}

}  // namespace kestrun_py
