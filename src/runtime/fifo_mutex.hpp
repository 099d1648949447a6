#pragma once

#include <cstdint>
#include <deque>
#include <functional>  // std::move_only_function
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/task.hpp"

namespace qm::rt {

// A mutual-exclusion lock with one permit whose waiters are served in arrival order. A task that
// waits for it is suspended and holds no thread; it resumes on its own executor once the lock is
// passed to it. The lock guards no data of its own: holders use it to serialise a sequence of
// operations, for as long as they keep the Guard.
//
// A waiter resumes on its task's executor, so the holders must let go while the waiters' runtime
// still runs: the runtime is shut down after the threads outside it (the capture thread) end.
class FifoMutex {
  public:
    // Holds the lock until it is reset or destroyed; a default or moved-from guard holds nothing.
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                reset();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { reset(); }

        // Lets go of the lock: the longest waiter, if any, holds it next.
        void reset() {
            if (auto* mutex = std::exchange(mutex_, nullptr)) {
                mutex->unlock();
            }
        }
        explicit operator bool() const { return mutex_ != nullptr; }

      private:
        friend class FifoMutex;
        explicit Guard(FifoMutex* mutex) : mutex_(mutex) {}
        FifoMutex* mutex_ = nullptr;
    };

    FifoMutex() = default;
    FifoMutex(const FifoMutex&) = delete;
    FifoMutex& operator=(const FifoMutex&) = delete;

    // Waits behind everyone who asked before, then holds the lock.
    Task<Guard> async_lock();
    // The lock at once, or nothing while someone holds it.
    std::optional<Guard> try_lock();
    // How many tasks hold or wait for the lock right now.
    std::uint64_t contenders();

  private:
    // Resumes one waiting task on its executor.
    using Waiter = std::move_only_function<void()>;

    // Takes the lock for `waiter` if it is free and resumes it; else queues it.
    void take_or_queue(Waiter waiter);
    void unlock();

    std::mutex mutex_;
    bool held_ = false;           // stays set while the lock passes from holder to waiter
    std::deque<Waiter> waiters_;  // in arrival order
};

}  // namespace qm::rt
