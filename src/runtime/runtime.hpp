#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "runtime/pool.hpp"
#include "runtime/resume.hpp"
#include "runtime/task.hpp"

namespace qm::rt {

// The process's runtime: workers for command tasks and a separate blocking pool for file work,
// pasteboard writes and delayed keystrokes; a task that hands work to the blocking pool is
// suspended until it is done, and its worker serves other tasks meanwhile. The process entry owns
// the one runtime and hands it down by reference; it is shut down before the process ends, so that
// no pool thread outlives the libraries' own clean-up.
class Runtime {
  public:
    // Sizes for this machine: a worker per core (at least two) and a blocking pool twice that
    // (at least eight), since its jobs mostly wait on files, the pasteboard or a timer.
    Runtime();
    Runtime(std::size_t workers, std::size_t blocking);

    Pool& workers() { return workers_; }
    Pool& blocking() { return blocking_; }

    // Shuts the blocking pool down, then the workers: the tasks that wait for blocking jobs learn
    // the jobs' outcomes (a dropped job did not complete) while the workers still run them. Not
    // from a thread of either pool.
    void shutdown();

  private:
    Pool workers_;
    Pool blocking_;  // destroyed first, as `shutdown` ends it first
};

namespace detail {

// Hands a blocking job's outcome to the task that waits for it: the job's result once it has run,
// or nothing when it is destroyed without having run (its pool shut down).
template <class R>
class JobOutcome {
  public:
    explicit JobOutcome(Resume<std::optional<R>> resume) : resume_(std::move(resume)) {}
    JobOutcome(JobOutcome&& other) noexcept
        : resume_(std::move(other.resume_)), pending_(std::exchange(other.pending_, false)) {}
    JobOutcome& operator=(JobOutcome&&) = delete;
    ~JobOutcome() {
        if (pending_) {
            resume_(std::nullopt);
        }
    }

    void operator()(std::optional<R> result) {
        pending_ = false;
        resume_(std::move(result));
    }

  private:
    Resume<std::optional<R>> resume_;
    bool pending_ = true;
};

}  // namespace detail

// Runs `function` on the runtime's blocking pool; the task that awaits this is suspended until the
// job is done and holds no thread meanwhile. Yields the job's result, or nothing when the job did
// not run to completion (the pool is shutting down, or the job threw).
template <class F>
Task<std::optional<detail::JobResult<F>>> run_blocking(Runtime& runtime, F function) {
    using R = detail::JobResult<F>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
        [&runtime](auto handler, F job) {
            runtime.blocking().post(
                [outcome =
                     detail::JobOutcome<R>(detail::Resume<std::optional<R>>(std::move(handler))),
                 job = std::move(job)]() mutable { outcome(detail::run_job(job)); });
        },
        asio::use_awaitable, std::move(function));
}

}  // namespace qm::rt
