#pragma once

// Ways for a test to see that another thread has come to wait, instead of sleeping and hoping that
// it has. The honest sign is the count of the wait itself: a place in a FifoMutex's queue
// (`contenders`), the database pool's `waiters`, the wake channel's `waiting_receivers`. Sleep in
// the kernel (`is_asleep`) says only that a thread waits somewhere; it is for a wait that keeps no
// count (a join), and only where the thread has no other wait on its way.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// The kernel's id of the calling thread, for `wait_until_asleep`.
inline pid_t this_thread_id() {
    return ::gettid();
}

// The kernel's id of this process's thread with this name, if there is one.
inline std::optional<pid_t> thread_named(std::string_view name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string found;
        std::getline(comm, found);
        if (found == name) {
            return static_cast<pid_t>(std::stoi(task.path().filename().string()));
        }
    }
    return std::nullopt;
}

// Whether the thread `tid` of this process sleeps in the kernel: it waits for a lock, a
// condition, a thread's end or a timer, and is neither running nor ready to run. False once the
// thread has ended.
inline bool is_asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "tid (name) state ...": the name may hold spaces and parentheses of its own.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// Waits until the thread `tid` sleeps in the kernel.
inline bool wait_until_asleep(pid_t tid) {
    return poll_until([&] { return is_asleep(tid); });
}

}  // namespace qm::test
