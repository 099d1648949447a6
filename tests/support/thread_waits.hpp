#pragma once

// Ways for a test to see that another thread has come to wait, instead of sleeping and hoping that
// it has: a place in a FifoMutex's queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "runtime/fifo_mutex.hpp"

namespace qm::test {

// Checks `done` every millisecond until it holds; false when `timeout` passes first.
inline bool poll_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until `count` callers hold or wait for `lock`.
inline bool wait_for_contenders(rt::FifoMutex& lock, std::uint64_t count) {
    return poll_until([&] { return lock.contenders() >= count; });
}

}  // namespace qm::test
