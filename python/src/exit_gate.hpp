#pragma once
// Library threads call Python callables (message handlers, event handlers, robot callbacks)
// while the interpreter may be ending. CPython stops a thread that wants the interpreter lock
// back once it has started ending; stopped in the middle of a call (one that had let the lock go,
// as any print or sleep does), the thread unwound through code that releases Python objects
// without the lock, racing the interpreter's teardown, and the process crashed on exit. So an
// exit hook, which runs before the interpreter starts ending, closes this gate and waits a
// bounded time for the calls under way; later calls are skipped.

#include "kestrun/transport/callback_gate.hpp"

namespace kestrun_py::exit_gate {

// One call's way through the gate, taken before the interpreter lock and kept until the lock is
// let go again. False once the gate is closed: the caller must then not touch Python.
class Pass : public kestrun::transport::CallbackGate::Pass {
 public:
  Pass();
};

// Registers the exit hook with `atexit`. Needs the lock.
void install();

}  // namespace kestrun_py::exit_gate
