#pragma once
// Symbols of libkestrun_client are hidden unless marked.
#define KESTRUN_CLIENT_API __attribute__((visibility("default")))
