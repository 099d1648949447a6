#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/pool.hpp"
#include "runtime/task.hpp"

namespace qm::rt {

// For a thread that is none of a pool's and needs a task's value before it goes on: the setup
// step's main thread (the task that opens the store), tests and benchmarks. The task runs on the
// pool and, like every task, holds none of its threads while it waits; `Job::wait` holds the
// calling thread, all of it, until the task has ended. (`block_on` runs a task on the calling
// thread instead, which then serves that task alone.)

namespace detail {

template <class T>
using JobValue = std::conditional_t<std::is_void_v<T>, Unit, T>;

// Shared by a task and the one who waits for it.
template <class R>
struct JobState {
    std::mutex mutex;
    std::condition_variable ended_changed;
    std::optional<R> value;
    bool ended = false;  // the task produced its value, or was destroyed unfinished
};

template <class MakeTask>
using TaskValue = typename std::invoke_result_t<MakeTask&>::value_type;

}  // namespace detail

// The waiting end of a task started with `submit`.
template <class R>
class Job {
  public:
    explicit Job(std::shared_ptr<detail::JobState<R>> state) : state_(std::move(state)) {}

    // Holds the calling thread until the task has ended: yields its value (Unit for a task of
    // void), or nothing when it did not run to its end: the pool was shut down before it started
    // or while it was unfinished, or it threw (which the pool reports). Not from a thread of the
    // task's pool, which could be the one the task needs.
    std::optional<R> wait() {
        std::unique_lock lock(state_->mutex);
        state_->ended_changed.wait(lock, [&] { return state_->ended; });
        return std::move(state_->value);
    }

  private:
    std::shared_ptr<detail::JobState<R>> state_;
};

// Starts the task that `make_task` makes (a callable that returns a Task) as a task of `pool` of
// `kind` (a literal, see Pool), and returns at once; `Job::wait` waits for its value.
template <class MakeTask>
Job<detail::JobValue<detail::TaskValue<MakeTask>>> submit(Pool& pool, std::string_view kind,
                                                          MakeTask make_task) {
    using T = detail::TaskValue<MakeTask>;
    using R = detail::JobValue<T>;
    auto state = std::make_shared<detail::JobState<R>>();
    // Ends the wait whichever way the task goes: at its end, or destroyed where it stands (or
    // unstarted) when the pool shuts down.
    std::shared_ptr<void> ended(nullptr, [state](void*) {
        {
            std::lock_guard lock(state->mutex);
            state->ended = true;
        }
        state->ended_changed.notify_all();
    });
    pool.spawn(kind,
               [state, ended = std::move(ended),
                make_task = std::move(make_task)]() mutable -> Task<void> {
                   if constexpr (std::is_void_v<T>) {
                       co_await make_task();
                       std::lock_guard lock(state->mutex);
                       state->value.emplace();
                   } else {
                       auto value = co_await make_task();
                       std::lock_guard lock(state->mutex);
                       state->value.emplace(std::move(value));
                   }
               });
    return Job<R>(std::move(state));
}

}  // namespace qm::rt
