// The signals that ask the program to end: once taken, SIGTERM, SIGINT and SIGHUP sent to the
// process are counted on one descriptor instead of ending it, however many come in a row; every
// thread started afterwards, and every program those start, keeps them blocked, so that a signal
// to the whole process group ends none of the programs that the process started. One that the
// process was started ignoring, or that a handler of its own catches, is left as it was.

#include "session/exit_signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The tests below send the process each of the signals, so they take them from their default
// action, whatever the test run was started ignoring (under nohup, or in a script's background
// job). Only before the first `take`: after it, the signals are the exit signals'.
void take_from_the_default_action() {
    static const bool reset = [] {
        for (const int number : exit_signal_numbers) {
            std::signal(number, SIG_DFL);
        }
        return true;
    }();
    (void)reset;
}

class ExitSignalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        take_from_the_default_action();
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

// As the probe names them.
std::string name_of(int number) {
    switch (number) {
        case SIGTERM:
            return "TERM";
        case SIGINT:
            return "INT";
        default:
            return "HUP";
    }
}

// The probe program (tests/session_probe), started as a shell starts a program: nothing blocked
// and each exit signal at its default action, but those that whoever started it ignores, which it
// inherits ignored (nohup ignores a hang-up, a script's background job a Control+C).
class Probe {
  public:
    Probe(const std::vector<int>& ignored, const std::vector<std::string>& arguments) {
        std::array<int, 2> input{};
        std::array<int, 2> output{};
        if (::pipe2(input.data(), O_CLOEXEC) != 0 || ::pipe2(output.data(), O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe: " << std::strerror(errno);
            return;
        }
        // Everything the child needs is made before the fork: it then calls only what is safe
        // there.
        std::vector<std::string> words{QM_EXIT_SIGNALS_PROBE};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::array<struct sigaction, std::size(exit_signal_numbers)> actions{};
        for (std::size_t i = 0; i < actions.size(); ++i) {
            actions[i].sa_handler =
                std::ranges::find(ignored, exit_signal_numbers[i]) != ignored.end() ? SIG_IGN
                                                                                    : SIG_DFL;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (std::size_t i = 0; i < actions.size(); ++i) {
                ::sigaction(exit_signal_numbers[i], &actions[i], nullptr);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~Probe() {
        end_input();
        if (output_ >= 0) {
            ::close(output_);
        }
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    pid_t pid() const { return pid_; }

    // Its next line, without the line feed; nothing once it has ended.
    std::optional<std::string> line() {
        std::string read;
        char byte = 0;
        while (::read(output_, &byte, 1) == 1) {
            if (byte == '\n') {
                return read;
            }
            read.push_back(byte);
        }
        return std::nullopt;
    }

    // Its lines up to and with the one that says `last`, or all of them if it ends before.
    std::vector<std::string> lines_until(const std::string& last) {
        std::vector<std::string> read;
        while (auto next = line()) {
            read.push_back(*next);
            if (*next == last) {
                break;
            }
        }
        return read;
    }

    void end_input() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }

    // Its wait status, once it has ended.
    int wait() {
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
        return *status_;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::optional<int> status_;
};

// Started with some exit signals ignored, or with a handler of its own for one, a process takes
// only the others: the ignored ones stay ignored and unblocked (so the programs it starts inherit
// them ignored), and sent to it they neither end it nor count, while the taken ones still do.
TEST(ExitSignalsAtStartTest, OnlyThoseAtTheirDefaultActionAreTaken) {
    struct Case {
        const char* name;
        std::vector<int> ignored;        // by whoever started the probe
        std::vector<std::string> own;    // caught by a handler of the probe's own
        std::vector<std::string> state;  // after `take`, as the probe reports it
        std::vector<int> sent;           // one after another; they must leave it running
        int last;                        // the taken one that ends it; 0: its input ends
        std::vector<std::string> after;  // what it says once the signals were sent
        int status;
    };
    const std::vector<Case> cases{
        {"all three at their default action",
         {},
         {},
         {"TERM taken blocked", "INT taken blocked", "HUP taken blocked"},
         {},
         SIGHUP,
         {"asked to end"},
         0},
        {"the hang-up ignored, as under nohup",
         {SIGHUP},
         {},
         {"TERM taken blocked", "INT taken blocked", "HUP ignored unblocked"},
         {SIGHUP, SIGHUP},
         SIGTERM,
         {"asked to end"},
         0},
        {"Control+C ignored, as in a script's background job",
         {SIGINT},
         {},
         {"TERM taken blocked", "INT ignored unblocked", "HUP taken blocked"},
         {SIGINT},
         SIGHUP,
         {"asked to end"},
         0},
        {"all three ignored",
         {SIGTERM, SIGINT, SIGHUP},
         {},
         {"TERM ignored unblocked", "INT ignored unblocked", "HUP ignored unblocked"},
         {SIGTERM, SIGINT, SIGHUP},
         0,
         {"not asked"},
         1},
        {"a handler of its own for Control+C",
         {},
         {"INT"},
         {"TERM taken blocked", "INT own unblocked", "HUP taken blocked"},
         {SIGINT},
         SIGTERM,
         {"own INT", "asked to end"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe(c.ignored, c.own);
        ASSERT_GT(probe.pid(), 0);
        auto expected_start = c.state;
        expected_start.push_back("ready");
        ASSERT_EQ(probe.lines_until("ready"), expected_start);

        std::vector<std::string> said;
        for (const int number : c.sent) {
            // An ignored signal is dropped as it is sent; the probe's own handler says it ran.
            ASSERT_EQ(::kill(probe.pid(), number), 0);
            if (std::ranges::find(c.own, name_of(number)) != c.own.end()) {
                said.push_back(probe.line().value_or("(ended)"));
            }
        }
        if (c.last != 0) {
            ASSERT_EQ(::kill(probe.pid(), c.last), 0);
        } else {
            probe.end_input();
        }
        const auto rest = probe.lines_until(c.status == 0 ? "asked to end" : "not asked");
        said.insert(said.end(), rest.begin(), rest.end());
        EXPECT_EQ(said, c.after);
        const int status = probe.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
            << "wait status " << status
            << (WIFSIGNALED(status) ? std::string(", ended by ") + strsignal(WTERMSIG(status))
                                    : std::string());
    }
}

}  // namespace
}  // namespace qm
