// The signals that ask the program to end: once taken, SIGTERM, SIGINT and SIGHUP sent to the
// process are counted on one descriptor instead of ending it, however many come in a row; every
// thread started afterwards, and every program those start, keeps them blocked, so that a signal
// to the whole process group ends none of the programs that the process started.

#include "session/exit_signals.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace qm {
namespace {

using session::ExitSignals;

constexpr int exit_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};

// Whether the descriptor is readable, waiting up to `wait_ms` for it.
bool readable(const ExitSignals& signals, int wait_ms = 0) {
    pollfd entry{signals.descriptor(), POLLIN, 0};
    return ::poll(&entry, 1, wait_ms) == 1;
}

class ExitSignalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto taken = ExitSignals::take();
        ASSERT_TRUE(taken) << taken.error();
        signals_ = *taken;
        while (signals_->consume()) {
        }
    }

    std::optional<ExitSignals> signals_;
};

// A signal to the process is taken by the thread of its own, a moment after `kill` returns.
TEST_F(ExitSignalsTest, EachOneIsCountedInsteadOfEndingTheProcess) {
    for (const int number : exit_signal_numbers) {
        SCOPED_TRACE(strsignal(number));
        EXPECT_FALSE(readable(*signals_));
        ASSERT_EQ(::kill(::getpid(), number), 0);
        EXPECT_TRUE(readable(*signals_, 10'000));
        EXPECT_TRUE(signals_->consume());
        EXPECT_FALSE(signals_->consume());
        EXPECT_FALSE(readable(*signals_));
    }
}

// Sent to the process from another thread, two different ones in a row: both are taken, and one
// read sees that they came.
TEST_F(ExitSignalsTest, SignalsInARowToTheProcessAreAllTaken) {
    std::thread sender([] {
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGHUP);
    });
    sender.join();
    // A signal to the process may be handled on another thread, a moment after `kill` returns.
    EXPECT_TRUE(readable(*signals_, 10'000));
    EXPECT_TRUE(signals_->consume());
    ::kill(::getpid(), SIGINT);
    EXPECT_TRUE(readable(*signals_, 10'000));
    EXPECT_TRUE(signals_->consume());
    EXPECT_FALSE(signals_->consume());
}

TEST_F(ExitSignalsTest, TakingThemAgainGivesTheSameSource) {
    const auto again = ExitSignals::take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->descriptor(), signals_->descriptor());
    ::kill(::getpid(), SIGTERM);
    EXPECT_TRUE(readable(*again, 10'000));
    EXPECT_TRUE(again->consume());
    EXPECT_FALSE(signals_->consume());
}

// Whether each of the exit signals is blocked in the calling thread.
bool all_blocked_here() {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return std::ranges::all_of(exit_signal_numbers,
                               [&](int number) { return sigismember(&mask, number) == 1; });
}

TEST_F(ExitSignalsTest, AThreadStartedAfterwardsKeepsThemBlocked) {
    EXPECT_TRUE(all_blocked_here());
    bool blocked = false;
    std::thread([&] { blocked = all_blocked_here(); }).join();
    EXPECT_TRUE(blocked);
}

// The child signals itself and then exits with 3: with the signals blocked it does not end by
// them, so one sent to the whole group would not end it either; it ends with its parent's
// program instead.
TEST_F(ExitSignalsTest, AProgramThatTheProcessStartsKeepsThemBlocked) {
    for (const int number : exit_signal_numbers) {
        SCOPED_TRACE(strsignal(number));
        const std::string script = "kill -" + std::to_string(number) + " $$; exit 3";
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawnp(&child, "sh", nullptr, nullptr, const_cast<char**>(argv), environ),
                  0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }
    EXPECT_FALSE(signals_->consume());
}

}  // namespace
}  // namespace qm
