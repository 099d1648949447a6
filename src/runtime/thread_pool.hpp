#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>  // std::move_only_function
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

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

// A fixed set of named threads that run queued tasks in order of arrival. Shutting down drops the
// tasks that have not started; their waiters learn that they did not complete.
class ThreadPool {
  public:
    ThreadPool(std::size_t threads, std::string name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Stops accepting work, drops queued tasks and joins the threads. Safe to call twice.
    void shutdown();
    bool stopped() const;

    template <class F>
    auto submit(F&& function) -> Job<std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>,
                                                        detail::Unit, std::invoke_result_t<F&>>> {
        using Raw = std::invoke_result_t<F&>;
        using R = std::conditional_t<std::is_void_v<Raw>, detail::Unit, Raw>;
        auto state = std::make_shared<detail::JobState<R>>();
        // The guard marks the job finished whether it runs or is dropped unrun.
        auto finish = std::shared_ptr<void>(nullptr, [state](void*) {
            {
                std::lock_guard lock(state->mutex);
                state->finished = true;
            }
            state->ready.notify_all();
        });
        enqueue([state, finish = std::move(finish), fn = std::forward<F>(function)]() mutable {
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
    void enqueue(std::move_only_function<void()> task);
    void worker_main(std::size_t index);

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qm::rt
