#include "runtime/fifo_mutex.hpp"

#include "runtime/resume.hpp"

namespace qm::rt {

Task<FifoMutex::Guard> FifoMutex::async_lock() {
    if (auto guard = try_lock()) {
        co_return std::move(*guard);
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
            take_or_queue([resume = detail::Resume<>(std::move(handler))]() mutable { resume(); });
        },
        asio::use_awaitable);
    co_return Guard(this);
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) {
        return std::nullopt;
    }
    held_ = true;
    return Guard(this);
}

std::uint64_t FifoMutex::contenders() {
    std::lock_guard lock(mutex_);
    return (held_ ? 1U : 0U) + waiters_.size();
}

void FifoMutex::take_or_queue(Waiter waiter) {
    {
        std::lock_guard lock(mutex_);
        if (held_) {
            waiters_.push_back(std::move(waiter));
            return;
        }
        held_ = true;  // freed since the try: nobody waits, so this one is first
    }
    waiter();
}

void FifoMutex::unlock() {
    Waiter next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();  // the lock passes to it
}

}  // namespace qm::rt
