#pragma once
// The metaclass of MqttClientInterface. Like pybind11's own, which it derives from, it refuses an
// object whose native part was never made because a Python subclass's __init__ did not run the
// base __init__; unlike it, the TypeError names that subclass, the class whose __init__ is at fault:
// "<Subclass>.__init__() must be called when overriding __init__".

#include <pybind11/pybind11.h>

namespace kestrun_py {

// Made on the first call, with the interpreter lock held; lives as long as the process.
pybind11::handle init_check_metaclass();

}  // namespace kestrun_py
