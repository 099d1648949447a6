#pragma once

#include <memory>

#include "runtime/runtime.hpp"

namespace qm::test {

// A small runtime of its own for one test, shut down (its threads joined) when the test ends, so
// no pool thread outlives the test with per-thread library state still attached to it.
class ScopedRuntime {
  public:
    ScopedRuntime()
        : runtime_(std::make_shared<rt::Runtime>(2, 2)),
          previous_(rt::Runtime::install(runtime_)) {}
    ~ScopedRuntime() {
        rt::Runtime::install(previous_);
        runtime_->shutdown();
    }
    ScopedRuntime(const ScopedRuntime&) = delete;
    ScopedRuntime& operator=(const ScopedRuntime&) = delete;

    rt::Runtime& runtime() { return *runtime_; }

  private:
    std::shared_ptr<rt::Runtime> runtime_;
    std::shared_ptr<rt::Runtime> previous_;
};

}  // namespace qm::test
