#pragma once
// Symbols of libkestrun_master are hidden unless marked.
#define KESTRUN_MASTER_API __attribute__((visibility("default")))
