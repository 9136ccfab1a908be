#pragma once
// Passwords of broker addresses kept out of pybind11's argument errors.
//
// A call whose arguments match no signature fails in pybind11 itself, before any code of ours
// runs, with a TypeError that quotes every argument: "Invoked with: 'mqtts://user:password@host',
// 5". A function that takes a broker address is therefore replaced by one that calls it and, in
// such a TypeError, shows each argument with the password of a login as "***" (as the transport
// shows an address it refuses). The text is otherwise pybind11's, and so are the signatures and
// the docstring that help() shows.

#include <pybind11/pybind11.h>

namespace kestrun_py {

// Replaces `scope.name` (a function of a module, or a method of a class, __init__ included; bound
// already) by such a caller of it. Needs the lock.
void mask_passwords_in_argument_errors(pybind11::handle scope, const char* name);

}  // namespace kestrun_py
