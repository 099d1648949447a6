#include "runtime/fifo_semaphore.hpp"

#include <exception>

#include "runtime/job_exception.hpp"

namespace qm::rt {

namespace {

// The hand-overs waiting to run on this thread, while a waiter called by an earlier one runs.
struct HandOver {
    FifoSemaphore::Waiter waiter;
    FifoSemaphore::Permit permit;
};
thread_local std::deque<HandOver>* pending_hand_overs = nullptr;

}  // namespace

FifoSemaphore::FifoSemaphore(std::size_t permits) : permits_(permits) {}

void FifoSemaphore::acquire(Waiter waiter) {
    {
        std::lock_guard lock(mutex_);
        if (held_ == permits_ || !waiters_.empty()) {
            waiters_.push_back(std::move(waiter));
            return;
        }
        ++held_;
    }
    waiter(Permit(this));
}

std::optional<FifoSemaphore::Permit> FifoSemaphore::try_acquire() {
    std::lock_guard lock(mutex_);
    if (held_ == permits_ || !waiters_.empty()) {
        return std::nullopt;
    }
    ++held_;
    return Permit(this);
}

std::size_t FifoSemaphore::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

std::uint64_t FifoSemaphore::contenders() {
    std::lock_guard lock(mutex_);
    return held_ + waiters_.size();
}

void FifoSemaphore::release() {
    Waiter next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            --held_;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    hand_over(std::move(next));  // the permit passes to it
}

void FifoSemaphore::hand_over(Waiter next) {
    if (pending_hand_overs != nullptr) {
        // A waiter of this thread is running: this one runs once it has returned.
        pending_hand_overs->push_back({std::move(next), Permit(this)});
        return;
    }
    std::deque<HandOver> pending;
    pending_hand_overs = &pending;
    pending.push_back({std::move(next), Permit(this)});
    while (!pending.empty()) {
        HandOver turn = std::move(pending.front());
        pending.pop_front();
        try {
            turn.waiter(std::move(turn.permit));
        } catch (...) {
            // A waiter that throws (out of memory, say) loses its permit, which passes on; the
            // others still run.
            report_waiter_exception(std::current_exception());
        }
    }
    pending_hand_overs = nullptr;
}

}  // namespace qm::rt
