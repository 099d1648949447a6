#pragma once

#include <cstddef>

#include "runtime/runtime.hpp"

namespace qm::test {

// A small runtime of its own for one test, shut down (its threads joined) when the test ends, so
// no pool thread outlives the test with per-thread library state still attached to it.
class ScopedRuntime {
  public:
    static constexpr std::size_t workers = 2;
    static constexpr std::size_t blocking_threads = 2;

    ScopedRuntime() : runtime_(workers, blocking_threads) {}
    ~ScopedRuntime() { runtime_.shutdown(); }
    ScopedRuntime(const ScopedRuntime&) = delete;
    ScopedRuntime& operator=(const ScopedRuntime&) = delete;

    rt::Runtime& runtime() { return runtime_; }

  private:
    rt::Runtime runtime_;
};

}  // namespace qm::test
