#pragma once

namespace kestrun_py {

// Creating an object of the binding library's shared base type, or of a type that derives from
// it without a bound C++ type (as pickle protocols 0 and 1 try), raised a C++ exception through
// the interpreter and aborted the process. Afterwards such a call raises TypeError instead.
void guard_base_type_creation();

}  // namespace kestrun_py
