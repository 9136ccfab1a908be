#pragma once
// Records every event a master fires, in order, with a short text of its arguments.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "kestrun/master/vda5050_master.hpp"

namespace kestrun::master::test {

struct Event {
  std::string name;    // "state", "node_reached", ... as the registration without "on_"
  std::string agv_id;  // empty for broker events
  std::string detail;  // the other arguments, e.g. "n2" or "AUTOMATIC->MANUAL"

  bool operator==(const Event&) const = default;
};

class EventLog {
 public:
  // Registers a handler for each of the 21 events.
  void attach(VDA5050Master& master);

  std::vector<Event> events() const;
  // The names of the events of `agv_id` (all when empty), in order.
  std::vector<std::string> names(const std::string& agv_id = {}) const;
  std::size_t count(const std::string& name, const std::string& agv_id = {}) const;
  // Waits until `name` was fired `times` times for `agv_id`.
  bool wait_for(const std::string& name, const std::string& agv_id, std::size_t times = 1) const;
  void clear();

 private:
  void add(Event event);

  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kestrun::master::test
