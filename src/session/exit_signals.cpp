#include "session/exit_signals.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace qm::session {

namespace {

constexpr int exit_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};

// The counter that the handler adds to; made once and never closed, so that a signal at any
// moment up to the process's very end finds it. A lock-free atomic may be read in a handler.
std::atomic<int> counter{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void count_signal(int) {
    const int saved = errno;
    const std::uint64_t one = 1;
    (void)::write(counter.load(std::memory_order_relaxed), &one, sizeof one);
    errno = saved;
}

}  // namespace

std::expected<ExitSignals, std::string> ExitSignals::take() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (const int taken = counter.load(); taken >= 0) {
        return ExitSignals(taken);
    }
    const int descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) {
        return std::unexpected(std::string("cannot make a descriptor for the exit signals: ") +
                               std::strerror(errno));
    }
    counter.store(descriptor);
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    for (const int number : exit_signal_numbers) {
        sigaddset(&action.sa_mask, number);
    }
    // Whatever the signal interrupts goes on as if it had not come.
    action.sa_flags = SA_RESTART;
    for (const int number : exit_signal_numbers) {
        // Cannot fail: a valid handler for signals that may be caught.
        ::sigaction(number, &action, nullptr);
    }
    return ExitSignals(descriptor);
}

bool ExitSignals::arrived() const {
    std::uint64_t count = 0;
    while (true) {
        if (::read(descriptor_, &count, sizeof count) == sizeof count) {
            return true;  // reading sets the counter back to zero
        }
        if (errno != EINTR) {
            return false;  // EAGAIN: none has arrived
        }
    }
}

}  // namespace qm::session
