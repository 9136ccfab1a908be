#pragma once
// Blocking native calls that Ctrl-C interrupts.
//
// A native call that may wait long (connecting waits up to 6 s for a broker that does not
// answer) runs on a thread of its own, while the calling thread waits for it in slices of
// 100 ms and runs Python's signal handlers between slices. When a handler raises
// (KeyboardInterrupt for Ctrl-C), the caller gets that exception at once and the call is
// abandoned: it finishes on its thread, and then `undo` runs there (a connect is followed by a
// disconnect), so that nothing stays half done. The next interruptible call on the same object
// first waits for the abandoned one (and its undo) to end.
//
// Python runs signal handlers only on the main thread: on any other thread (a handler's thread
// among them) the call runs directly on the calling thread, as it would without this.
//
// Needs the interpreter lock. With Lock::release the caller waits without it (the call may need
// it); with Lock::keep the caller keeps it while it waits, which is only sound for a call that
// never takes it, not even to release a Python object.

#include <pybind11/pybind11.h>

#include <functional>

namespace kestrun_py::interruptible {

enum class Lock { keep, release };

// Runs `call`, keyed by `object` (the native object it works on); throws what `call` throws, or
// pybind11's error_already_set for an exception that a signal handler raised. `call` and `undo`
// keep what they use alive; an exception leaving `undo` is dropped.
void run(const void* object, Lock lock, std::function<void()> call, std::function<void()> undo = {});

}  // namespace kestrun_py::interruptible
