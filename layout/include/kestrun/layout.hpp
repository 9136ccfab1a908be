#pragma once
// The whole public API of libkestrun_layout.

#include "kestrun/layout/enums.hpp"
#include "kestrun/layout/export.hpp"
#include "kestrun/layout/graph.hpp"
#include "kestrun/layout/load_error.hpp"
#include "kestrun/layout/loading.hpp"
#include "kestrun/layout/readers.hpp"
#include "kestrun/layout/records.hpp"
#include "kestrun/layout/validation.hpp"
