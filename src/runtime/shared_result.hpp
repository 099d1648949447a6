#pragma once

#include <asio/async_result.hpp>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/resume.hpp"
#include "runtime/task.hpp"

// A result that one party sets once and any number of tasks wait for: the one outcome of a piece
// of work that several callers share. Each waiting task gets a copy of the result; a T whose
// copies share their data (a shared_ptr, or an expected of one) hands every task the very same.
// - `set` sets it: the first call counts, and any later one changes nothing. It never waits and
//   never runs a waiting task itself: from any thread, under a lock of the caller's if need be.
// - `async_wait` yields the result. A task that waits before it is set is suspended and holds no
//   thread meanwhile; once it is set, the task resumes on its own executor (its pool, or the
//   thread of its block_on), never on the thread that set it, in no particular order with the
//   others. A task that waits once it is set gets it at once, without suspending.
// - A task that still waits when the result is destroyed unset is never resumed: it is destroyed
//   where it stands, on its own executor, as a pool destroys its unfinished tasks when it shuts
//   down. Whoever owns the result and may be destroyed first sets it before it goes (a failure
//   will do), unless dropping the waiting tasks is what it wants.
namespace qm::rt {

template <class T>
class SharedResult {
  public:
    SharedResult() = default;
    SharedResult(const SharedResult&) = delete;
    SharedResult& operator=(const SharedResult&) = delete;

    // Sets the result and hands it to every task that waits for it: true. False, and nothing
    // changes, once it has been set before.
    bool set(T value) {
        std::vector<detail::Resume<T>> waiting;
        {
            std::lock_guard lock(mutex_);
            if (value_) {
                return false;
            }
            value_.emplace(std::move(value));
            waiting.swap(waiters_);
        }
        // Set for good: read without the lock from here on.
        for (auto& resume : waiting) {
            resume(*value_);
        }
        return true;
    }

    // The result, once it is set.
    Task<T> async_wait() {
        {
            std::lock_guard lock(mutex_);
            if (value_) {
                T value = *value_;
                co_return value;
            }
        }
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
            [this](auto handler) { wait(detail::Resume<T>(std::move(handler))); },
            asio::use_awaitable);
    }

    // Test hook: how many tasks wait for the result right now.
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

  private:
    // Resumes the task with the result: at once when it is set, else once it is.
    void wait(detail::Resume<T> resume) {
        {
            std::lock_guard lock(mutex_);
            if (!value_) {
                waiters_.push_back(std::move(resume));
                return;
            }
        }
        resume(*value_);
    }

    std::mutex mutex_;
    std::optional<T> value_;  // set once, then never changed
    std::vector<detail::Resume<T>> waiters_;
};

}  // namespace qm::rt
