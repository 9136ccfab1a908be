#pragma once
// Where the transport's handlers post a master's vehicle messages: the inbox of the current
// session, or none between sessions (the message is then dropped).
//
// The handlers hold the door, not the master: they are post-only (transport's
// subscribe_post_only) and may run on Paho's receiving thread, which must never end up holding
// the last reference to the master (its end releases handlers that may hold Python callables, and
// the client). A door, an inbox and the messages in it hold nothing of Python's and end without
// waiting.
//
// Threads: any; the lock is a leaf, held for moments.

#include <memory>
#include <mutex>
#include <utility>

#include "inbox.hpp"

namespace kestrun::master::detail {

class InboxDoor {
 public:
  // Lets posts reach `inbox` from now on.
  void open(std::shared_ptr<Inbox> inbox) {
    std::lock_guard lock(mutex_);
    inbox_ = std::move(inbox);
  }

  // Lets no more posts through; returns the inbox they reached, if any, for the caller to close.
  std::shared_ptr<Inbox> shut() {
    std::lock_guard lock(mutex_);
    return std::move(inbox_);
  }

  // False when no inbox is open or it is closed; the item is then dropped.
  bool post(Inbound item) {
    std::shared_ptr<Inbox> target;
    {
      std::lock_guard lock(mutex_);
      target = inbox_;
    }
    return target && target->post(std::move(item));
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Inbox> inbox_;
};

}  // namespace kestrun::master::detail
