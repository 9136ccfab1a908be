#pragma once
// Reconnection of every default client of the process, paced, on one thread of its own.
//
// A broker that restarts loses every client of a process in the same moment. Left to Paho, all of
// them reconnect in the same second, and their resubscriptions (which Paho runs under its one
// process-wide lock, each searching a message id through the commands of every client) starve
// its sending thread: no PINGREQ goes out and the broker drops the clients again, which feeds
// itself at a thousand clients. Paho also looks at due reconnections only every 3 s.
//
// The pacer instead begins each client's attempts itself: the first a random 0 to 0.5 s after the
// loss, the next 0.5 to 1 s after a failed one, never more than `max_attempts_in_flight` at once
// in the process, and wakes Paho's receive thread while attempts are under way, so that an
// attempt takes milliseconds once the broker answers. It also runs the resubscription of every
// new connection (first connects too), off Paho's threads and lock.
//
// Threads: every call is thread-safe and returns at once, but leave(), which waits for a call of
// the pacer's thread into that member to return. The pacer's thread calls members only; members
// never run user code on it (handlers run on their dispatchers) and never wait on it.

#include <functional>
#include <memory>

namespace kestrun::transport {

class ReconnectPacer {
 public:
  static constexpr int max_attempts_in_flight = 32;

  // What a client does on the pacer's thread. Neither may throw.
  class Member {
   public:
    // Begins one connection attempt without waiting for it. Returns false when no attempt could be
    // begun (it then counts as failed).
    virtual bool begin_attempt() = 0;
    // Whether the attempt begun has failed (true) or not yet / succeeded (false).
    virtual bool attempt_failed() = 0;
    // Sends the recorded subscriptions of a new connection, then reports it as connected.
    virtual void resubscribe() = 0;

   protected:
    ~Member() = default;
  };

  struct Membership;
  using Ticket = std::shared_ptr<Membership>;

  // The process's pacer, waking Paho's receive thread; started at the first call, never
  // destroyed (its thread may serve clients until the process ends).
  static ReconnectPacer& instance();

  // A pacer of its own (for tests), which calls `while_attempting` every few milliseconds while
  // attempts are under way. The destructor stops its thread; every member has left by then.
  explicit ReconnectPacer(std::function<void()> while_attempting);
  ~ReconnectPacer();
  ReconnectPacer(const ReconnectPacer&) = delete;
  ReconnectPacer& operator=(const ReconnectPacer&) = delete;

  // Makes `member` known; it stays so until leave(ticket).
  Ticket join(Member& member);
  // After the return, the pacer never calls the member again (waits for a call under way).
  void leave(const Ticket& ticket);

  // The connection was lost: attempts begin after a short random delay, and go on until connected
  // or cancelled.
  void reconnect(const Ticket& ticket);
  // Attempts stop (one under way is forgotten: its member ends it).
  void cancel(const Ticket& ticket);
  // A connection is up: resubscribe() runs soon. A paced attempt counts as under way until then.
  void connected(const Ticket& ticket);

  // For tests: how many attempts are under way now, and the most there ever were at once.
  int attempts_in_flight() const;
  int most_attempts_in_flight() const;

  class State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrun::transport
