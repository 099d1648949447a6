/*
 * Occupies pool threads with jobs that block until released: the constructor submits them and
 * returns once all have started, and the destructor releases them and waits for their end, so that
 * none touches the object afterwards.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <latch>
#include <vector>

#include "runtime/job.hpp"

namespace qm::test {

// Keeps every thread of a pool busy until released.
class HeldPool {
  public:
    HeldPool(rt::Pool& pool, std::size_t threads) : started_(static_cast<std::ptrdiff_t>(threads)) {
        for (std::size_t i = 0; i < threads; ++i) {
            jobs_.push_back(rt::submit(pool, "held", [this]() -> rt::Task<void> {
                started_.count_down();
                released_.wait(false);
                co_return;
            }));
        }
        // Needs `threads` free pool threads, since each started job blocks its own; with fewer
        // this wait would not end.
        started_.wait();
    }
    ~HeldPool() {
        release();
        for (auto& job : jobs_) {
            (void)job.wait();
        }
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    void release() {
        released_ = true;
        released_.notify_all();
    }

  private:
    std::latch started_;
    std::atomic<bool> released_ = false;
    std::vector<rt::Job<rt::detail::Unit>> jobs_;
};

}  // namespace qm::test
