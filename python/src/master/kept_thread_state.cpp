#include "kept_thread_state.hpp"

namespace kestrun_py {

void keep_python_thread_state() {
  thread_local bool kept = false;
  if (kept) return;
  pybind11::gil_scoped_acquire acquire;
  acquire.inc_ref();  // the thread state outlives `acquire`
  kept = true;
}

}  // namespace kestrun_py
