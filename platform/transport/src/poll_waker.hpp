#pragma once
// Waking Paho's receive thread, so that a new connection does not wait for its poll to time out.
//
// Paho's one receive thread per process polls the sockets of every client with a list it
// refreshes only when a poll returns, and with nothing to read a poll lasts a second. A socket
// opened meanwhile (a client connecting) is not looked at until then: Paho neither sends the
// CONNECT when the TCP connection is up nor reads the CONNACK, so each connect took about a
// second, one client after the other.
//
// The waker is one more Paho client, connected to a listener of its own on the loopback
// interface that answers its CONNECT and then only ever sends it PINGRESP packets (which Paho
// reads and ignores, no ping being due: its keep-alive is off). Each PINGRESP makes the poll
// return, and the next one sees the new socket.

#include <mqtt/token.h>

#include <chrono>

namespace kestrun::transport {

// Makes Paho's receive thread poll again soon. The first call sets the waker up, which takes
// a fraction of a second once; should that fail, every call does nothing (connects are then just
// slower). Thread-safe; never throws; does not wait for Paho's threads after the first call.
void wake_paho_receiver();

// Waits until `token` completes or `deadline` passes, waking the receive thread now and then
// (after 1, 2, 4, ... up to 64 ms): true when it completed; throws what the token throws.
bool wait_waking_paho(mqtt::token& token, std::chrono::steady_clock::time_point deadline);

}  // namespace kestrun::transport
