#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "runtime/thread_pool.hpp"

namespace qm::rt {

// The process's runtime: workers for command tasks and a separate blocking pool for file work,
// pasteboard writes and delayed keystrokes. A task that hands work to the blocking pool waits for
// it.
class Runtime {
  public:
    Runtime(std::size_t workers, std::size_t blocking);

    ThreadPool& workers() { return workers_; }
    ThreadPool& blocking() { return blocking_; }
    void shutdown();

    // The runtime in use; made with default sizes on first use unless one was installed.
    static std::shared_ptr<Runtime> current();
    // Installs `runtime` as the current one and returns the previous one.
    static std::shared_ptr<Runtime> install(std::shared_ptr<Runtime> runtime);

  private:
    ThreadPool workers_;
    ThreadPool blocking_;
};

// Runs `function` on the current runtime's blocking pool and waits for it: its result, or nothing
// when the job did not run to completion because the pool is shutting down.
template <class F>
auto run_blocking(F&& function) {
    auto runtime = Runtime::current();
    return runtime->blocking().submit(std::forward<F>(function)).wait();
}

}  // namespace qm::rt
