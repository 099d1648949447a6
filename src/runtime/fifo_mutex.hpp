#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "runtime/fifo_semaphore.hpp"
#include "runtime/task.hpp"

namespace qm::rt {

// A mutual-exclusion lock whose waiters are served in arrival order: a FifoSemaphore of one
// permit, waited for by tasks. A task that waits for it is suspended and holds no thread; it
// resumes on its own executor once the lock is passed to it. The lock guards no data of its own:
// holders use it to serialise a sequence of operations, for as long as they keep the Guard.
//
// A waiter resumes on its task's executor, so the holders must let go while the waiters' runtime
// still runs: the runtime is shut down after the threads outside it (the capture thread) end.
class FifoMutex {
  public:
    // Holds the lock until it is reset or destroyed; a default or moved-from guard holds nothing.
    class Guard {
      public:
        Guard() = default;

        // Lets go of the lock: the longest waiter, if any, holds it next.
        void reset() { permit_.reset(); }
        explicit operator bool() const { return static_cast<bool>(permit_); }

      private:
        friend class FifoMutex;
        explicit Guard(FifoSemaphore::Permit permit) : permit_(std::move(permit)) {}
        FifoSemaphore::Permit permit_;
    };

    FifoMutex() = default;
    FifoMutex(const FifoMutex&) = delete;
    FifoMutex& operator=(const FifoMutex&) = delete;

    // Waits behind everyone who asked before, then holds the lock.
    Task<Guard> async_lock();
    // The lock at once, or nothing while someone holds it.
    std::optional<Guard> try_lock();
    // How many tasks hold or wait for the lock right now.
    std::uint64_t contenders() { return semaphore_.contenders(); }

  private:
    FifoSemaphore semaphore_{1};
};

}  // namespace qm::rt
