// Starting many robots at once.

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "client_library.hpp"
#include "kestrun/rmf_migration/adapter.hpp"

namespace kestrun::rmf_migration {
namespace {

// Each start() mostly waits for the broker's answers, so a few threads keep many connections
// under way; more would only add threads to a process that may run a thousand robots.
constexpr std::size_t max_starting_threads = 32;

}  // namespace

void Adapter::start_all(const std::vector<std::shared_ptr<FleetUpdateHandle::ClientAdapter>>& adapters) {
  std::vector<std::exception_ptr> failures(adapters.size());
  std::atomic<std::size_t> next{0};
  auto start_next = [&] {
    for (std::size_t i = next++; i < adapters.size(); i = next++) {
      try {
        adapters[i]->start();
      } catch (const std::exception&) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  const std::size_t helpers = std::min(adapters.size(), max_starting_threads) - (adapters.empty() ? 0 : 1);
  threads.reserve(helpers);
  try {
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(start_next);
  } catch (const std::system_error&) {
    // No more threads to be had: those running (and this one) start the rest.
  }
  start_next();
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrun::rmf_migration
