#include "runtime/fifo_mutex.hpp"

namespace qm::rt {

void FifoMutex::lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

bool FifoMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (serving_ != next_ticket_) {
        return false;
    }
    ++next_ticket_;
    return true;
}

std::uint64_t FifoMutex::contenders() {
    std::lock_guard lock(mutex_);
    return next_ticket_ - serving_;
}

void FifoMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    turn_.notify_all();
}

}  // namespace qm::rt
