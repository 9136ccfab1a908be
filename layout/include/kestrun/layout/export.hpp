#pragma once
// Marks the declarations that libkestrun_layout exports. The library is built with hidden
// symbols by default, so everything its users call carries this mark.

#if defined(__GNUC__) || defined(__clang__)
#define KESTRUN_LAYOUT_API __attribute__((visibility("default")))
#else
#define KESTRUN_LAYOUT_API
#endif
