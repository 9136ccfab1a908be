#pragma once
// Symbols of libkestrun_transport are hidden unless marked.
#define KESTRUN_TRANSPORT_API __attribute__((visibility("default")))
