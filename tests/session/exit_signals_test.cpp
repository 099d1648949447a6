// The signals that ask the program to end: once taken, SIGTERM, SIGINT and SIGHUP are counted on
// one descriptor instead of ending the process, whichever thread they reach and however many come
// in a row; a program that the process starts still ends on them as usual.

#include "session/exit_signals.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
        while (signals_->arrived()) {
        }
    }

    std::optional<ExitSignals> signals_;
};

TEST_F(ExitSignalsTest, EachOneIsCountedInsteadOfEndingTheProcess) {
    for (const int number : exit_signal_numbers) {
        SCOPED_TRACE(strsignal(number));
        EXPECT_FALSE(readable(*signals_));
        ASSERT_EQ(::raise(number), 0);  // handled on this thread before raise returns
        EXPECT_TRUE(readable(*signals_));
        EXPECT_TRUE(signals_->arrived());
        EXPECT_FALSE(signals_->arrived());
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
    EXPECT_TRUE(signals_->arrived());
    ::raise(SIGINT);
    EXPECT_TRUE(signals_->arrived());
    EXPECT_FALSE(signals_->arrived());
}

TEST_F(ExitSignalsTest, TakingThemAgainGivesTheSameSource) {
    const auto again = ExitSignals::take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->descriptor(), signals_->descriptor());
    ::raise(SIGTERM);
    EXPECT_TRUE(again->arrived());
    EXPECT_FALSE(signals_->arrived());
}

// The child signals itself and then exits with 3: it ends by the signal only if the signal is
// neither blocked nor caught there.
TEST_F(ExitSignalsTest, AProgramThatTheProcessStartsEndsOnThemAsUsual) {
    for (const int number : exit_signal_numbers) {
        SCOPED_TRACE(strsignal(number));
        const std::string script = "kill -" + std::to_string(number) + " $$; exit 3";
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawnp(&child, "sh", nullptr, nullptr, const_cast<char**>(argv), environ),
                  0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
    }
    EXPECT_FALSE(signals_->arrived());
}

}  // namespace
}  // namespace qm
