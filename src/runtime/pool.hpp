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

    template <class F>
    Job<detail::JobResult<F>> submit(F&& function) {
        using Raw = std::invoke_result_t<F&>;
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
            // A job that fails with an exception (running out of memory on a huge picture, say)
            // did not run to completion: its waiter learns that, and the pool thread lives on.
            try {
                if constexpr (std::is_void_v<Raw>) {
                    fn();
                    std::lock_guard lock(state->mutex);
                    state->value.emplace();
                } else {
                    R result = fn();
                    std::lock_guard lock(state->mutex);
                    state->value.emplace(std::move(result));
                }
            } catch (...) {
            }
        });
        return Job<R>(std::move(state));
    }

  private:
    void post(std::move_only_function<void()> task);

    std::string name_;
    std::mutex mutex_;  // guards `context_` against a shutdown while a job is being posted
    std::unique_ptr<asio::thread_pool> context_;  // empty once shut down
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> thread_ids_;  // fixed after construction
};

}  // namespace qm::rt
