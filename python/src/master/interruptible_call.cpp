#include "interruptible_call.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace kestrun_py::interruptible {

namespace {

namespace py = pybind11;
using namespace std::chrono_literals;

constexpr auto slice = 100ms;  // how long a signal may wait to be handled

// One call on its thread, shared by the thread and the caller.
class Run {
 public:
  // Starts the thread. With `abandoned`, nobody waits for the outcome and `undo` follows `call`.
  static std::shared_ptr<Run> start(std::function<void()> call, std::function<void()> undo, bool abandoned) {
    auto run = std::make_shared<Run>();
    run->abandoned_ = abandoned;
    std::thread([run, call = std::move(call), undo = std::move(undo)]() mutable {
      run->execute(call, undo);
      // The closures (and what they keep alive) are released after `finished`, by the thread:
      // the caller's own references outlive the wait, so none of these is the last one.
    }).detach();
    return run;
  }

  // Waits up to one slice; true once the call (and its undo, if abandoned) ended.
  bool wait_slice() {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, slice, [this] { return finished_; });
  }

  bool finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // The caller gives up waiting: true when the thread will undo the call; false when the call
  // had ended already, so that the caller must have it undone.
  bool abandon() {
    std::lock_guard lock(mutex_);
    if (called_) return false;
    abandoned_ = true;
    return true;
  }

  // The call's exception, for the caller that waited to the end.
  std::exception_ptr take_error() {
    std::lock_guard lock(mutex_);
    return std::move(error_);
  }

 private:
  void execute(std::function<void()>& call, std::function<void()>& undo) {
    std::exception_ptr error;
    try {
      call();
    } catch (const std::exception&) {
      error = std::current_exception();
    }
    bool abandoned = false;
    {
      std::lock_guard lock(mutex_);
      called_ = true;
      abandoned = abandoned_;
      if (!abandoned) {
        error_ = std::move(error);
        finished_ = true;
      }
    }
    if (abandoned) {
      error = nullptr;
      if (undo) {
        try {
          undo();
        } catch (const std::exception&) {
          // Undoing is all that could be done; the caller is gone.
        }
      }
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finished_changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool called_ = false;     // the call returned or threw
  bool abandoned_ = false;  // nobody waits for the outcome; undo follows
  bool finished_ = false;
  std::exception_ptr error_;
};

// The abandoned runs that may still be under way, by object. Touched only with the lock held;
// never destroyed, since calls may come during static destruction.
std::unordered_map<const void*, std::shared_ptr<Run>>& abandoned_runs() {
  static auto* const runs = new std::unordered_map<const void*, std::shared_ptr<Run>>();
  return *runs;
}

// Not a function-local static: finding the main thread runs Python code, which may let another
// thread take the lock and then wait for the static's guard while holding the lock.
bool on_main_thread() {
  static std::atomic<unsigned long> main_thread{0};
  unsigned long main = main_thread.load(std::memory_order_relaxed);
  if (main == 0) {
    main = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    main_thread.store(main, std::memory_order_relaxed);
  }
  return PyThread_get_thread_ident() == main;
}

// Waits until `run` finished; throws error_already_set when a signal handler raises.
void await(Run& run, Lock lock) {
  for (;;) {
    bool finished = false;
    if (lock == Lock::release) {
      py::gil_scoped_release unlocked;
      finished = run.wait_slice();
    } else {
      finished = run.wait_slice();
    }
    if (finished) return;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// Waits for the abandoned run on `object`, if any, and forgets the runs that ended.
void await_abandoned(const void* object, Lock lock) {
  auto& runs = abandoned_runs();
  std::erase_if(runs,
                [object](const auto& entry) { return entry.first != object && entry.second->finished(); });
  const auto found = runs.find(object);
  if (found == runs.end()) return;
  const std::shared_ptr<Run> previous = found->second;
  await(*previous, lock);
  runs.erase(object);
}

}  // namespace

void run(const void* object, Lock lock, std::function<void()> call, std::function<void()> undo) {
  if (!on_main_thread()) {
    if (lock == Lock::release) {
      py::gil_scoped_release unlocked;
      call();
    } else {
      call();
    }
    return;
  }
  await_abandoned(object, lock);
  const std::shared_ptr<Run> current = Run::start(std::move(call), undo, false);
  try {
    await(*current, lock);
  } catch (const py::error_already_set&) {
    // Interrupted: the call goes on alone and is undone when it ends; if it ended just now, it
    // is undone on a thread of its own.
    abandoned_runs()[object] = current->abandon() ? current : Run::start(std::move(undo), {}, true);
    throw;
  }
  if (std::exception_ptr error = current->take_error()) std::rethrow_exception(error);
}

}  // namespace kestrun_py::interruptible
