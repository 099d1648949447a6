/*
 * Checks the paste keystroke in three layers: the key events alone, the events after a delay, and
 * the full sequence that hides the window and the application first. The fakes write their calls
 * to a shared log, so order, timing and failures can be compared as plain lists. A failed window
 * hide ends the sequence, while a failed application hide does not. Once the modifier is down, it
 * comes up again on each of the failure paths.
 */
#include "commands/paste_keystroke.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "support/app_error_print.hpp"
#include "support/fake_application.hpp"
#include "support/scoped_runtime.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

const AppError paste_error(
    ErrorCode::paste_error,
    "Could not paste. Quillmarch needs an X11 session that allows synthetic key events.");

const Calls full_keystroke{"keys.create", "keys.press Control", "keys.click v",
                           "keys.release Control", "keys.discard"};

TEST(SendPasteKeys, EventOrderAndFailureRules) {
    struct Case {
        std::string label;
        test::KeyFailures failures;
        bool succeeds;
        Calls calls;
    };
    // A list that gets past the creation ends with the discard. The line "keys.release held
    // Control" comes from the discard and appears only where the press succeeded and the release
    // failed; after a failed press nothing is held, so it is absent.
    const std::vector<Case> cases{
        {"all posted", {}, true, full_keystroke},
        {"no event source: nothing posted", {.create = true}, false, {"keys.create failed"}},
        {"modifier press fails: no further event",
         {.press = true},
         false,
         {"keys.create", "keys.press Control failed", "keys.discard"}},
        {"click fails: the modifier is still released",
         {.click = true},
         false,
         {"keys.create", "keys.press Control", "keys.click v failed", "keys.release Control",
          "keys.discard"}},
        {"release fails: the discard releases it",
         {.release = true},
         false,
         {"keys.create", "keys.press Control", "keys.click v", "keys.release Control failed",
          "keys.release held Control", "keys.discard"}},
        {"click and release fail",
         {.click = true, .release = true},
         false,
         {"keys.create", "keys.press Control", "keys.click v failed", "keys.release Control failed",
          "keys.release held Control", "keys.discard"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new log and factory for each case, so neither calls nor failure switches carry over to
        // the next.
        auto log = std::make_shared<test::CallLog>();
        test::FakeKeySynthesiserFactory keys(log);
        keys.fail(c.failures);
        const auto sent = send_paste_keys(keys);
        if (c.succeeds) {
            EXPECT_TRUE(sent);
        } else {
            ASSERT_FALSE(sent);
            // The caller gets the same error whichever event failed; only the log tells the cases
            // apart.
            EXPECT_EQ(sent.error(), paste_error);
        }
        EXPECT_EQ(log->calls(), c.calls);
    }
}

TEST(PasteKeysAfterDelay, WaitsTheFullDelayBeforeTheFirstKey) {
    auto log = std::make_shared<test::CallLog>();
    test::FakeKeySynthesiserFactory keys(log);
    // Taken before the call, so the time measured up to the first key contains the whole delay.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(paste_keys_after_delay(keys));
    EXPECT_GE(log->time_of("keys.press Control") - started, 180ms);
    EXPECT_EQ(log->calls(), full_keystroke);
}

class HidePasteTest : public testing::Test {
  protected:
    void SetUp() override { window = app.add_window("main"); }

    // Must stay declared before the application, which is built on its runtime and is destroyed
    // before it.
    test::ScopedRuntime scoped;
    test::FakeApplication app{scoped.runtime()};
    std::shared_ptr<test::FakeWindow> window;
};

TEST_F(HidePasteTest, HidesWindowThenApplicationThenPastesAfterTheDelay) {
    window->set_visible(true);
    // The hides and the keystroke run as a task; block_on returns only when that has finished, so
    // the log is complete when it is compared.
    ASSERT_TRUE(rt::block_on(hide_and_paste(*window, app)));
    Calls expected{"main.hide", "app.hide"};
    expected.insert(expected.end(), full_keystroke.begin(), full_keystroke.end());
    EXPECT_EQ(app.log->calls(), expected);
    EXPECT_GE(app.log->time_of("keys.press Control") - app.log->time_of("app.hide"), 180ms);
    EXPECT_FALSE(window->visible());
    EXPECT_TRUE(app.events->events().empty());
}

TEST_F(HidePasteTest, AlreadyHiddenWindowAndFailedApplicationHideStillPaste) {
    app.fail_hide(true);
    ASSERT_TRUE(rt::block_on(hide_and_paste(*window, app)));
    // The same calls as in a full success: the window was never made visible, yet its hide is
    // still called, and the application's failure is logged but not returned.
    Calls expected{"main.hide", "app.hide"};
    expected.insert(expected.end(), full_keystroke.begin(), full_keystroke.end());
    EXPECT_EQ(app.log->calls(), expected);
}

TEST_F(HidePasteTest, FailedWindowHideEndsItWithItsOwnMessage) {
    window->set_visible(true);
    window->fail({.hide = true});
    const auto pasted = rt::block_on(hide_and_paste(*window, app));
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), AppError(ErrorCode::window_error, "Could not hide Quillmarch."));
    // Neither the application hide nor any key follows, so nothing is typed while the window may
    // still be in front.
    EXPECT_EQ(app.log->calls(), (Calls{"main.hide"}));
}

TEST_F(HidePasteTest, KeystrokeFailureIsTheAnswerAfterTheHides) {
    app.keys().fail({.create = true});
    const auto pasted = rt::block_on(hide_and_paste(*window, app));
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), paste_error);
    // The hides are not undone when the keystroke cannot start.
    EXPECT_EQ(app.log->calls(), (Calls{"main.hide", "app.hide", "keys.create failed"}));
}

TEST_F(HidePasteTest, ABlockingPoolThatStoppedReportsTheStoppedTask) {
    rt::Runtime stopping(1, 1);
    // Only the blocking pool is stopped. The hides still take place, while the keystroke, which
    // needs that pool, is dropped and leaves no key call in the log.
    stopping.blocking().shutdown();
    test::FakeApplication stopped(stopping);
    auto main = stopped.add_window("main");
    const auto pasted = rt::block_on(hide_and_paste(*main, stopped));
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), AppError(ErrorCode::invalid_input, "Paste task stopped"));
    EXPECT_EQ(stopped.log->calls(), (Calls{"main.hide", "app.hide"}));
    stopping.shutdown();
}

}  // namespace
}  // namespace qm
