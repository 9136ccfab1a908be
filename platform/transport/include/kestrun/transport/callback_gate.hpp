#pragma once
// Lets an owner wait for the callbacks that other threads are running on what it is about to end.
//
// Paho calls a client's callbacks on its own threads and does not wait for one under way when the
// client is destroyed; the interpreter ends while library threads may be calling Python. Each
// callback holds a pass for as long as it uses what the owner ends; the owner closes the gate,
// which refuses new passes and waits for those out. Thread-safe. Never close the gate from a thread
// that holds a pass, or one that a callback waits for.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrun::transport {

class CallbackGate {
 public:
  class Pass {
   public:
    explicit Pass(CallbackGate& gate) : gate_(gate), entered_(gate.enter()) {}
    ~Pass() {
      if (entered_) gate_.leave();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    // False once the gate is closed: the callback must not touch the object.
    explicit operator bool() const { return entered_; }

   private:
    CallbackGate& gate_;
    const bool entered_;
  };

  void close_and_wait() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [this] { return running_ == 0; });
  }

  // As close_and_wait(), for at most `limit`: true when no pass is out.
  template <class Rep, class Period>
  bool close_and_wait_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  bool enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++running_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  bool closed_ = false;
};

}  // namespace kestrun::transport
