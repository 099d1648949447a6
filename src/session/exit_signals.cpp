#include "session/exit_signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace qm::session {

namespace {

constexpr int exit_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};

// Whether `action` is the default action: no handler, and not ignored.
bool is_default(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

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

// The exit signals that were taken; written once, before the receiving thread starts.
sigset_t taken_signals;

// The one thread with the taken signals unblocked: the system hands every one sent to the process
// (or to its group) to this thread, whose handler counts it. It sleeps otherwise and lives as long
// as the process.
void* receive_signals(void*) {
    ::pthread_setname_np(::pthread_self(), "exit-signals");
    ::pthread_sigmask(SIG_UNBLOCK, &taken_signals, nullptr);
    while (true) {
        ::pause();
    }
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
    // Only the ones at their default action are ours. One that the process was started ignoring
    // stays ignored (nohup's hang-up, the Control+C of a script's background job), and so it is in
    // every program the process starts; one that a handler of this process already catches stays
    // that handler's. Either is left as it was found, blocked or not.
    std::array<struct sigaction, std::size(exit_signal_numbers)> before{};
    sigemptyset(&taken_signals);
    for (std::size_t i = 0; i < before.size(); ++i) {
        ::sigaction(exit_signal_numbers[i], nullptr, &before[i]);
        if (is_default(before[i])) {
            sigaddset(&taken_signals, exit_signal_numbers[i]);
        }
    }
    struct sigaction action {};
    action.sa_handler = count_signal;
    action.sa_mask = taken_signals;
    // Whatever the signal interrupts goes on as if it had not come.
    action.sa_flags = SA_RESTART;
    for (const int number : exit_signal_numbers) {
        if (sigismember(&taken_signals, number) == 1) {
            // Cannot fail: a valid handler for a signal that may be caught.
            ::sigaction(number, &action, nullptr);
        }
    }
    // Blocked here before the receiving thread exists: one that comes in between stays pending
    // until that thread takes it.
    sigset_t mask_before;
    ::pthread_sigmask(SIG_BLOCK, &taken_signals, &mask_before);
    pthread_t receiver{};
    if (const int error = ::pthread_create(&receiver, nullptr, receive_signals, nullptr);
        error != 0) {
        ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (sigismember(&taken_signals, exit_signal_numbers[i]) == 1) {
                ::sigaction(exit_signal_numbers[i], &before[i], nullptr);
            }
        }
        counter.store(-1);
        ::close(descriptor);
        return std::unexpected(std::string("cannot start the thread for the exit signals: ") +
                               std::strerror(error));
    }
    ::pthread_detach(receiver);
    return ExitSignals(descriptor);
}

bool ExitSignals::pending() const {
    pollfd entry{descriptor_, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, 0);
        if (ready >= 0) {
            return ready == 1;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool ExitSignals::consume() const {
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
