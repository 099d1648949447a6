// The signals that ask the program to end, given to the application: whenever one arrives (before
// the run, during the setup hook, in the loop, or once more after the run has ended) the run ends
// as "quit_app" ends it: status 0, the exit run event last, the plug-ins shut down (the instance
// socket removed), and the process goes on to its own end.

#include "session/exit_signals.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <vector>

#include "session/single_instance.hpp"
#include "shell/shell_plugins.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

using Kind = shell::RunEvent::Kind;

std::vector<Kind> kinds(const std::vector<shell::RunEvent>& events) {
    std::vector<Kind> out;
    for (const auto& event : events) {
        out.push_back(event.kind);
    }
    return out;
}

// The tests send the process each of the signals, so they take them from their default action,
// whatever the test run was started ignoring (under nohup, or in a script's background job). Only
// before the first `take`: after it, the signals are the exit signals'.
void take_from_the_default_action() {
    static const bool reset = [] {
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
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
        auto taken = session::ExitSignals::take();
        ASSERT_TRUE(taken) << taken.error();
        signals_ = *taken;
        drain();
        shell_.builder()
            .exit_signals(*signals_)
            .plugin(shell::single_instance_plugin({}))
            .setup([this](shell::ShellApplication& app) -> std::expected<void, std::string> {
                ++setups_;
                if (during_setup_) {
                    during_setup_(app);
                }
                return {};
            });
    }
    void TearDown() override { drain(); }

    void drain() {
        while (signals_ && signals_->consume()) {
        }
    }

    // Sends `number` to the process and waits until its thread for the signals has taken it.
    void send(int number) {
        ASSERT_EQ(::kill(::getpid(), number), 0);
        pollfd entry{signals_->descriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 30'000), 1) << "signal " << number << " was not taken";
    }

    static std::filesystem::path socket() {
        return *session::instance_socket_path("org.quillmarch.app");
    }

    std::optional<session::ExitSignals> signals_;
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
    int setups_ = 0;
    std::function<void(shell::ShellApplication&)> during_setup_;
};

// Before the run (as during the build, before the loop can run): no window, no setup, no loop.
TEST_F(ExitSignalsTest, OneBeforeTheRunEndsItBeforeItStarts) {
    ASSERT_TRUE(shell_.build()) << shell_.build_error();
    ASSERT_TRUE(std::filesystem::exists(socket()));
    send(SIGTERM);
    EXPECT_EQ(shell_.run([] { ADD_FAILURE() << "the loop ran"; }), 0);
    EXPECT_EQ(setups_, 0);
    EXPECT_EQ(kinds(shell_.run_events()), (std::vector{Kind::exit_requested, Kind::exit}));
    EXPECT_EQ(shell_.app().window("main"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(socket()));
}

// During the setup hook: the hook sees the exit requested, as often as it asks, and may stop
// early; the run ends after the hook without the ready event or the loop.
TEST_F(ExitSignalsTest, OneDuringSetupIsSeenThereAndEndsTheRunAfterIt) {
    bool before = true;
    bool after = false;
    bool again = false;
    during_setup_ = [&](shell::ShellApplication& app) {
        before = app.exit_requested();
        send(SIGINT);
        after = app.exit_requested();
        again = app.exit_requested();
    };
    EXPECT_EQ(shell_.run([] { ADD_FAILURE() << "the loop ran"; }), 0);
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
    EXPECT_TRUE(again);
    EXPECT_EQ(setups_, 1);
    EXPECT_EQ(kinds(shell_.run_events()), (std::vector{Kind::exit_requested, Kind::exit}));
    EXPECT_FALSE(std::filesystem::exists(socket()));
}

// Two in the loop end it once; one more after the run, while the program shuts down, neither ends
// the process nor reaches anything but the descriptor.
TEST_F(ExitSignalsTest, OnesInARowAndAfterTheRunEndItOnce) {
    const int status = shell_.run(
        [&] {
            shell_.app().run_on_main_thread([] {
                ::kill(::getpid(), SIGHUP);
                ::kill(::getpid(), SIGTERM);
            });
        },
        false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kinds(shell_.run_events()),
              (std::vector{Kind::ready, Kind::exit_requested, Kind::exit}));
    EXPECT_FALSE(std::filesystem::exists(socket()));

    send(SIGINT);
    send(SIGTERM);
    shell_.destroy_application();
    EXPECT_TRUE(signals_->consume());
}

}  // namespace
}  // namespace qm
