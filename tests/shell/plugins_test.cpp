// The plug-ins in the running shell: start at login switched from the page, and the global shortcut
// through X key grabs (how the grabs follow the keyboard's mapping: key_grab_test.cpp).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "shell/shell_plugins.hpp"
#include "support/held_pool.hpp"
#include "support/recording_responder.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

// Xlib's macros (None, Bool, …) would clash with the test framework's names: included last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Both plug-ins are tested by their effect outside the program: a desktop entry below the
// configuration folder, and key events from the X server. Commands reach the autostart plug-in
// either from the page through the bridge or directly with a recording responder, which lets a
// test hold back the pool and look at the state in between. Shortcuts are registered through the
// application, and their handlers run while the test pumps the main loop.
class AutostartTest : public ::testing::Test {
  protected:
    // The members already exist when this runs, but no test has started the shell or created the
    // plug-in yet, so both see the temporary folder.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }

    test::TempDir dir_;
    const fs::path file_ = dir_.path() / "autostart" / "Quillmarch.desktop";
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

TEST_F(AutostartTest, ThePageSwitchesStartAtLoginThroughTheBridge) {
    shell_.builder().plugin(shell::autostart_plugin({"--background"}));
    shell_.run([&] {
        // Awaits the plug-in's answer, so the next command starts only after the previous one has
        // finished. A command without a result gives "null".
        const auto call = [&](const std::string& command) {
            return shell_.eval("return await window.__QUILLMARCH__.invoke('plugin:autostart|" +
                               command + "')");
        };
        EXPECT_EQ(call("is_enabled"), "false");
        EXPECT_EQ(call("enable"), "null");
        EXPECT_EQ(call("is_enabled"), "true");
        std::ifstream in(file_);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // The plug-in runs inside the test program, so the entry must name this executable. For
        // /tmp/t the line is Exec="/tmp/t" "--background", with each word quoted separately.
        const auto exe = fs::read_symlink("/proc/self/exe").string();
        EXPECT_NE(text.find("Exec=\"" + exe + "\" \"--background\"\n"), std::string::npos) << text;
        EXPECT_EQ(call("disable"), "null");
        EXPECT_FALSE(fs::exists(file_));
    });
}

// The entry is written (with its fsync), removed and read on the blocking pool, never on the main
// thread, one operation after the other in the order the page asked for them.
TEST_F(AutostartTest, TheEntryIsSwitchedOnTheBlockingPoolInOrder) {
    shell_.run([&] {
        // The plug-in is not given to the builder here, so the test itself has to initialise it
        // and shut it down.
        auto plugin = shell::autostart_plugin({"--background"});
        ASSERT_TRUE(plugin->initialise(shell_.app()));
        const auto call = [&](std::string_view command) {
            // The slot is shared with the responder because the answer can arrive long after this
            // call has returned.
            auto slot = std::make_shared<test::AnswerSlot>();
            CommandCall page_call{"plugin:autostart|" + std::string(command), "{}", nullptr,
                                  std::make_unique<test::RecordingResponder>(slot)};
            EXPECT_TRUE(plugin->handle_command(shell_.app(), command, page_call));
            return slot;
        };
        std::vector<std::shared_ptr<test::AnswerSlot>> answers;
        {
            // Keeps the pool's threads busy until the end of this block, so the commands below can
            // only queue up.
            test::HeldPool held(runtime_.runtime().blocking(),
                                test::ScopedRuntime::blocking_threads);
            // Each query follows a switch, so a swapped pair would show in the answers: true,
            // false, true.
            for (const char* command :
                 {"enable", "is_enabled", "disable", "is_enabled", "enable", "is_enabled"}) {
                answers.push_back(call(command));
            }
            // An answer at this point would mean that the work had been done on the calling
            // thread.
            for (const auto& answer : answers) {
                EXPECT_FALSE(answer->done());
            }
            EXPECT_FALSE(fs::exists(file_));
        }
        const char* expected[] = {"null", "true", "null", "false", "null", "true"};
        for (std::size_t i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE(i);
            const auto answer = answers[i]->wait();
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->resolved_with(expected[i])) << *answer;
        }
        EXPECT_TRUE(fs::exists(file_));
        plugin->shut_down();
    });
}

// Presses and releases Super+Shift+V as the user's keyboard would (XTest, through xdotool).
void type_super_shift_v() {
    EXPECT_EQ(test::run_process({"xdotool", "key", "super+shift+v"}, {}, false).exit_code, 0);
}

class ShortcutTest : public ::testing::Test {
  protected:
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

TEST_F(ShortcutTest, PressAndReleaseReachTheHandler) {
    shell_.builder().plugin(shell::global_shortcut_plugin());
    shell_.run([&] {
        std::vector<ShortcutState> states;
        auto registered = shell_.app().global_shortcuts().register_shortcut(
            "Super+Shift+V",
            [&](const ShortcutEvent& event) {
                EXPECT_EQ(event.shortcut, "Super+Shift+V");
                states.push_back(event.state);
            },
            {}, {});
        ASSERT_TRUE(registered) << registered.error();
        // The first registration still holds this shortcut, so a second one for the same text is
        // refused.
        EXPECT_FALSE(
            shell_.app().global_shortcuts().register_shortcut("Super+Shift+V", {}, {}, {}));
        type_super_shift_v();
        // The key events arrive through the main loop, so it must be pumped. Waiting for two or
        // more and then comparing the whole list also catches a wrong order.
        ASSERT_TRUE(test::ShellHarness::pump_until([&] { return states.size() >= 2; },
                                                   std::chrono::seconds(5)))
            << states.size();
        EXPECT_EQ(states, (std::vector{ShortcutState::pressed, ShortcutState::released}));
    });
}

TEST_F(ShortcutTest, AGrabHeldByAnotherClientIsReportedAsAFailure) {
    // A connection of its own makes this a different client to the X server, even within one
    // process. Grabs conflict only between clients.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode v = XKeysymToKeycode(other, XK_v);
    XGrabKey(other, v, Mod4Mask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    // Xlib buffers requests. Without this round trip the plug-in could ask for the key before the
    // server has seen this grab.
    XSync(other, False);
    shell_.builder().plugin(shell::global_shortcut_plugin());
    shell_.run([&] {
        auto registered = shell_.app().global_shortcuts().register_shortcut(
            "Super+Shift+V", [](const auto&) {}, {}, {});
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error(),
                  R"(The shortcut "Super+Shift+V" cannot be used: another program holds it.)");
        // In turn: no key after the modifiers, an unknown modifier, an empty text and an unknown
        // key name.
        for (const char* bad : {"Super+Shift+", "Hyperspace+V", "", "Super+Shift+NoSuchKey"}) {
            SCOPED_TRACE(bad);
            EXPECT_FALSE(shell_.app().global_shortcuts().register_shortcut(bad, {}, {}, {}));
        }
    });
    // Closing the connection also releases its grab, so the key is free for later tests. A failed
    // assertion in the callback leaves only the callback, so this line is still reached.
    XCloseDisplay(other);
}

TEST(ShortcutWithoutPluginTest, RegistrationFailsWithAText) {
    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime());
    shell.run([&] {
        EXPECT_EQ(
            shell.app().global_shortcuts().register_shortcut("Super+Shift+V", {}, {}, {}).error(),
            "the global-shortcut plug-in is not registered");
    });
}

}  // namespace
}  // namespace qm
