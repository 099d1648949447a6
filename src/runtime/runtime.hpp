#pragma once

#include <cstddef>
#include <utility>

#include "runtime/pool.hpp"

namespace qm::rt {

// The process's runtime: workers for command tasks and a separate blocking pool for file work,
// pasteboard writes and delayed keystrokes; a task that hands work to the blocking pool waits for
// it. The process entry owns the one runtime and hands it down by reference; it is shut down
// before the process ends, so that no pool thread outlives the libraries' own clean-up.
class Runtime {
  public:
    // Sizes for this machine: a worker per core (at least two) and a blocking pool twice that
    // (at least eight), since its jobs mostly wait on files, the pasteboard or a timer.
    Runtime();
    Runtime(std::size_t workers, std::size_t blocking);

    Pool& workers() { return workers_; }
    Pool& blocking() { return blocking_; }

    // Shuts the workers down, then the blocking pool whose jobs they may be waiting for. Not from
    // a thread of either pool.
    void shutdown();

  private:
    Pool workers_;
    Pool blocking_;
};

// Runs `function` on the runtime's blocking pool and waits for it: its result, or nothing when
// the job did not run to completion (the pool is shutting down, or the job threw).
template <class F>
auto run_blocking(Runtime& runtime, F&& function) {
    return runtime.blocking().submit(std::forward<F>(function)).wait();
}

}  // namespace qm::rt
