#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qm::rt {

// A mutual-exclusion lock with one permit whose waiters are served in arrival order (a ticket
// lock). It guards no data of its own; holders use it to serialise a sequence of operations,
// through std::unique_lock<FifoMutex>.
class FifoMutex {
  public:
    void lock();
    void unlock();
    bool try_lock();
    // How many callers hold or wait for the lock right now.
    std::uint64_t contenders();

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace qm::rt
