#pragma once
// Symbols of libkestrun_execution are hidden unless marked.
#define KESTRUN_EXECUTION_API __attribute__((visibility("default")))
