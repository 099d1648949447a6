// The page's process may end under the program (killed for memory, ended by the engine's own
// watchdog, crashed): the shell says so, lets go of the dead page's calls and loads the page
// again, and gives up, saying so, when it keeps ending.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/web/page_recovery.hpp"
#include "support/held_calls.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

using test::HeldCalls;
using test::ShellHarness;

const std::size_t slots = shell::CallBounds{}.slots;

// The page's processes among this process's children.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) {
            continue;
        }
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %ld", &state, &parent) == 2 &&
            parent == ::getpid() && state != 'Z') {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// Kills the page's process as the kernel's out-of-memory killer would, and waits until the shell
// has loaded the page again in a new one.
::testing::AssertionResult kill_page_process(ShellHarness& shell, bool expect_reload = true) {
    const auto before = web_processes();
    if (before.empty()) {
        return ::testing::AssertionFailure() << "no page process";
    }
    if (shell.eval("window.before = true; return true;") != "true") {
        return ::testing::AssertionFailure() << "the page did not answer";
    }
    for (const pid_t pid : before) {
        ::kill(pid, SIGKILL);
    }
    if (!expect_reload) {
        return ::testing::AssertionSuccess();
    }
    const bool loaded = ShellHarness::pump_until(
        [&] {
            const auto now = web_processes();
            return !now.empty() && now != before &&
                   shell.eval(
                       "return window.before === undefined && location.protocol === "
                       "'app:' && document.readyState") == "\"complete\"";
        },
        std::chrono::seconds(30));
    return loaded ? ::testing::AssertionSuccess()
                  : ::testing::AssertionFailure() << "the page was not loaded again";
}

class PageProcessTest : public ::testing::Test {
  protected:
    test::ScopedRuntime runtime_;
    ShellHarness shell_{runtime_.runtime()};
    HeldCalls calls_{shell_};
};

TEST_F(PageProcessTest, WhenThePagesProcessEndsItsCallsGoAndThePageIsLoadedAgain) {
    shell_.run([&] {
        auto& held = calls_.held();
        for (std::size_t i = 0; i < slots + 2; ++i) {
            calls_.send_hold(i);
        }
        ASSERT_TRUE(ShellHarness::pump_until([&] { return calls_.in_flight() == slots + 2; }));
        testing::internal::CaptureStderr();
        const bool reloaded = kill_page_process(shell_);
        const std::string output = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(reloaded);
        EXPECT_NE(output.find("Quillmarch: the page's process ended (it crashed); the page is "
                              "loaded again.\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(calls_.in_flight(), 0u);

        // The new page is served at once; the dead page's waiting calls never reach the handler,
        // and its answers, given late, go nowhere.
        EXPECT_EQ(shell_.eval("return await window.__QUILLMARCH__.invoke('now');"), "\"now\"");
        calls_.send_holds_in_turn(100, slots);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == 2 * slots; }));
        EXPECT_EQ(calls_.reached_sorted(slots), HeldCalls::hold_texts(100, slots));
        ASSERT_TRUE(calls_.answer_until("0", [&] { return calls_.in_flight() == 0; }));
        EXPECT_EQ(calls_.outcomes(), "[0,0,0,0]");
    });
}

TEST_F(PageProcessTest, APageWhoseProcessKeepsEndingIsGivenUpAfterAFewTries) {
    const shell::PageRecovery::Policy policy;
    shell_.run([&] {
        testing::internal::CaptureStderr();
        for (std::size_t end = 1; end <= policy.tries; ++end) {
            ASSERT_TRUE(kill_page_process(shell_)) << "end " << end;
        }
        ASSERT_TRUE(kill_page_process(shell_, false));
        const std::string given_up = "; the page is not loaded again, and the window stays empty.";
        std::string output;
        ASSERT_TRUE(ShellHarness::pump_until([&] {
            // Captured output is read once: keep what came so far, and capture again.
            output += testing::internal::GetCapturedStderr();
            testing::internal::CaptureStderr();
            return output.find(given_up) != std::string::npos;
        }));
        testing::internal::GetCapturedStderr();
        EXPECT_NE(output.find("Quillmarch: the page's process ended (it crashed), " +
                              std::to_string(policy.tries + 1) + " times within a minute" +
                              given_up + " End Quillmarch (kill " + std::to_string(::getpid()) +
                              ") and start it again.\n"),
                  std::string::npos)
            << output;
    });
}

// How often the page is loaded again: after each end, until it has ended more than the tries
// within the span; then never again in the run.
TEST(PageRecoveryTest, ThePageIsLoadedAgainUntilItEndsTooOftenWithinTheSpan) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::time_point() + 1h;
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> ends;  // since `start`
        std::vector<bool> loaded_again;
    };
    const std::vector<Case> cases = {
        {"one end", {0s}, {true}},
        {"three ends at once", {0s, 0s, 0s}, {true, true, true}},
        {"a fourth within the minute", {0s, 10s, 20s, 59s}, {true, true, true, false}},
        {"ends spread wider than the minute",
         {0s, 50s, 100s, 150s, 200s, 250s},
         {true, true, true, true, true, true}},
        {"the first end drops out of the span", {0s, 30s, 40s, 61s}, {true, true, true, true}},
        {"given up stays given up", {0s, 1s, 2s, 3s, 600s}, {true, true, true, false, false}},
    };
    for (const auto& c : cases) {
        shell::PageRecovery recovery;
        std::vector<bool> loaded;
        for (const auto end : c.ends) {
            loaded.push_back(recovery.load_again_after_end(start + end));
        }
        EXPECT_EQ(loaded, c.loaded_again) << c.name;
    }
}

}  // namespace
}  // namespace qm
