#include "runtime/fifo_mutex.hpp"

#include "runtime/resume.hpp"

namespace qm::rt {

Task<FifoMutex::Guard> FifoMutex::async_lock() {
    if (auto guard = try_lock()) {
        co_return std::move(*guard);
    }
    // The permit travels with the task's resumption: should that never run (its runtime shut
    // down), the permit goes with it and passes on.
    auto permit =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(FifoSemaphore::Permit)>(
            [this](auto handler) {
                semaphore_.acquire(
                    [resume = detail::Resume<FifoSemaphore::Permit>(std::move(handler))](
                        FifoSemaphore::Permit passed) mutable { resume(std::move(passed)); });
            },
            asio::use_awaitable);
    co_return Guard(std::move(permit));
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock() {
    if (auto permit = semaphore_.try_acquire()) {
        return Guard(std::move(*permit));
    }
    return std::nullopt;
}

}  // namespace qm::rt
