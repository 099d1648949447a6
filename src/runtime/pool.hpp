#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>  // std::move_only_function
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/task.hpp"

namespace asio {
class thread_pool;
}

namespace qm::rt {

namespace detail {

// The shared state between a job and the one who waits for it.
template <class R>
struct JobState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<R> value;
    bool finished = false;  // the job either produced its value or was dropped
};

struct Unit {};

template <class F>
using JobResult =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Unit, std::invoke_result_t<F&>>;

// Runs a job: its result, or nothing when it ends with an exception (running out of memory on a
// huge picture, say). Such a job did not run to completion, and the pool thread lives on.
template <class F>
std::optional<JobResult<F>> run_job(F& function) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            function();
            return Unit{};
        } else {
            return function();
        }
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace detail

// The waiting end of a job. `wait` yields the job's result, or nothing when the job never ran to
// completion (its pool shut down before running it, or it ended with an exception).
template <class R>
class Job {
  public:
    explicit Job(std::shared_ptr<detail::JobState<R>> state) : state_(std::move(state)) {}

    std::optional<R> wait() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->finished; });
        return std::move(state_->value);
    }

  private:
    std::shared_ptr<detail::JobState<R>> state_;
};

// A fixed set of named threads serving an asio thread pool. Shutting down stops it, joins the
// threads and drops the jobs that have not started; their waiters learn that they did not
// complete, and so does the waiter of any job submitted afterwards.
class Pool {
  public:
    Pool(std::size_t threads, std::string name);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Safe to call twice and from any thread but the pool's own: a thread of the pool cannot wait
    // for itself to end, so that call is a programming error that ends the process.
    void shutdown();
    bool runs_on_this_thread() const;

    // Runs `function` on one of the pool's threads; the `Job` waits for its result. For a thread
    // that needs the result before it goes on; a job that nobody waits for is posted.
    template <class F>
    Job<detail::JobResult<F>> submit(F&& function) {
        using R = detail::JobResult<F>;
        auto state = std::make_shared<detail::JobState<R>>();
        // The guard marks the job finished whether it runs or is dropped unrun.
        auto finish = std::shared_ptr<void>(nullptr, [state](void*) {
            {
                std::lock_guard lock(state->mutex);
                state->finished = true;
            }
            state->ready.notify_all();
        });
        post([state, finish = std::move(finish), fn = std::forward<F>(function)]() mutable {
            auto result = detail::run_job(fn);
            std::lock_guard lock(state->mutex);
            state->value = std::move(result);
        });
        return Job<R>(std::move(state));
    }

    // Runs `task` on one of the pool's threads, for a job whose end nobody waits for (no `Job`
    // is made). A task that throws ends there; the thread goes on with the next one. A task that
    // must report its end whatever happens carries the report in what it owns (run_blocking's
    // outcome is told from its destructor).
    //
    // While the pool shuts down, a task may be destroyed uncalled: one posted once the shutdown has
    // begun is destroyed at once, on the posting thread, before `post` returns; one still queued is
    // destroyed on the thread that shuts the pool down, after the running tasks have ended. A task
    // that has started runs to its end, and `shutdown` waits for it.
    void post(std::move_only_function<void()> task);

    // Starts the coroutine that `make_task` makes as a task of this pool: it runs on the pool's
    // threads, one step at a time, and holds none of them while it waits. Nobody waits for it.
    // A pool that is shut down destroys `make_task` unstarted, and a task still unfinished when
    // the pool shuts down is destroyed where it stands.
    void spawn(std::move_only_function<Task<void>()> make_task);

  private:
    std::string name_;
    std::mutex mutex_;  // guards `context_` against a shutdown while a job is being posted
    std::unique_ptr<asio::thread_pool> context_;  // empty once shut down
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> thread_ids_;  // fixed after construction
};

}  // namespace qm::rt
