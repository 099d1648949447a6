#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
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
//
// A task that waits for a lock of ours (FifoMutex), for a job of the blocking pool or for another
// task is suspended and holds no thread. The blocking pool's jobs hold their thread for their own
// work (files, the pasteboard's round trips to the X server, a request body): that is what the pool
// is for. Four waits still hold a thread while nothing runs on it:
// - The database lease (db::Pool::acquire): a task takes the one connection with a blocking lock
//   on its own worker, behind the statement or transaction that holds it (and a statement waits up
//   to SQLite's busy time-out behind another process's lock on the file). Nobody keeps the lease
//   across a suspension, only for the statements of one step, so the wait is as long as the SQL
//   ahead of it; suspending for it would cost more than it saves.
// - The visibility query (Window::is_visible off the main thread): the toggle of a second launch
//   runs on a worker and asks the main thread whether the window is shown; the worker waits for
//   one turn of the main loop, since the answer decides between hiding and showing.
// - The paste delay (paste_keys_after_delay): the paste's job sleeps 180 ms on the blocking pool
//   before the keystroke, so that the window is gone and the target program has the focus; the
//   keystroke that follows is the same job's work, and the paste command's task is suspended.
// - The key release (the X11 key synthesiser's end): when the keystroke went through a spare key
//   bound for it, the same job sleeps 50 ms after releasing the keys, so that the focused program
//   has read the click with the changed mapping before the binding is undone.
// The pasteboard cell's mutex never makes a thread of the runtime wait: the write lock lets one
// write job run at a time. Threads outside the runtime wait with their whole thread, which is
// theirs to hold: the capture thread runs its tasks with `block_on`, and the setup step's main
// thread waits for the task of the workers that opens the store with `submit` (job.hpp).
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

// Runs `function` on the runtime's blocking pool as a job of `kind` (a literal, see Pool); the
// task that awaits this is suspended until the job is done and holds no thread meanwhile. Yields
// the job's result, or nothing when the job did not run to completion (the pool is shutting down,
// or the job threw, which is reported).
template <class F>
Task<std::optional<detail::JobResult<F>>> run_blocking(Runtime& runtime, std::string_view kind,
                                                       F function) {
    using R = detail::JobResult<F>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
        [&runtime, kind](auto handler, F job) {
            Pool& pool = runtime.blocking();
            pool.post(kind, [outcome = detail::JobOutcome<R>(
                                 detail::Resume<std::optional<R>>(std::move(handler))),
                             job = std::move(job), pool = std::string_view(pool.name()),
                             kind]() mutable { outcome(detail::run_job(job, pool, kind)); });
        },
        asio::use_awaitable, std::move(function));
}

}  // namespace qm::rt
