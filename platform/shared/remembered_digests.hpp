#pragma once
// Keys remembered in little room, for duplicate checks over the last many keys a vehicle was sent
// or took: each as a 64-bit digest in a ring, the oldest forgotten first. Shared by the master and
// the client adapter, each of which compiles it into its own library. A lookup scans the ring (8 KiB
// at 1,024 keys, well under a microsecond, once per assignment or instant action taken). Two different keys share a
// digest with a chance of about 2^-54 per lookup at 1,024 keys; the callers keep the most recent
// keys exactly where it matters which key it was.
//
// Not thread-safe: its owner guards it (the master's vehicle book, the client adapter's worker).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrun::detail {

// A 64-bit digest of `text`, and of `text` with a number: FNV-1a, then a finalizer that spreads
// every input bit over the whole word. Never 0 (which marks a forgotten slot).
constexpr std::uint64_t digest_of(std::string_view text, std::uint64_t number = 0) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  hash ^= number + 0x9e3779b97f4a7c15u + (hash << 6) + (hash >> 2);
  hash ^= hash >> 30;
  hash *= 0xbf58476d1ce4e5b9u;
  hash ^= hash >> 27;
  hash *= 0x94d049bb133111ebu;
  hash ^= hash >> 31;
  return hash == 0 ? 1 : hash;
}

class RememberedDigests {
 public:
  explicit RememberedDigests(std::size_t capacity) : capacity_(capacity) {}

  bool contains(std::uint64_t digest) const {
    for (const std::uint64_t held : ring_) {
      if (held == digest) return true;
    }
    return false;
  }

  // Remembers `digest` (once: one already held is left where it is), forgetting the oldest
  // beyond the capacity. The ring grows as keys come, so a vehicle sent few costs little.
  void add(std::uint64_t digest) {
    if (capacity_ == 0 || contains(digest)) return;
    if (ring_.size() < capacity_) {
      ring_.push_back(digest);
      return;
    }
    ring_[next_] = digest;
    next_ = (next_ + 1) % capacity_;
  }

  // Forgets `digest`; its slot stays empty until the ring comes round to it.
  void remove(std::uint64_t digest) {
    for (std::uint64_t& held : ring_) {
      if (held == digest) held = 0;
    }
  }

 private:
  std::size_t capacity_;
  std::vector<std::uint64_t> ring_;
  std::size_t next_ = 0;  // the oldest slot, once the ring is full
};

}  // namespace kestrun::detail
