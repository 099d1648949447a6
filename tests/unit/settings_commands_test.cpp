/*
 * Drives the settings and retention commands with JSON arguments and checks the answer against the
 * store, the window frame and the main window. Saving settings updates the store and the frame and
 * queues one task for the main thread; the window itself changes when the test calls
 * run_main_thread_tasks. Checks placed before that call therefore see the old window with the new
 * saved values. A refused save leaves all of these as they were.
 */
#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/block_on.hpp"
#include "store/listing.hpp"
#include "store/text_capture.hpp"
#include "support/command_fixture.hpp"

namespace qm {
namespace {

using test::Answer;

class SettingsCommandsTest : public test::CommandFixture {
  protected:
    // The command expects its value under a "settings" key, so the plain settings JSON is wrapped
    // in an outer object.
    static std::string settings_argument(const Settings& settings) {
        return R"({"settings":)" + settings.to_json() + "}";
    }
};

TEST_F(SettingsCommandsTest, NewStoreAnswersTheDefaults) {
    EXPECT_TRUE(
        call("get_settings")
            .resolved_with(
                R"({"captureImages":true,"pasteSeparator":"\n\n","windowWidth":460,"windowHeight":520,)"
                R"("stageSelection":true,"showShortcutBar":true})"));
    EXPECT_TRUE(call("get_retention").resolved_with(R"({"maxItems":500,"maxAgeDays":30})"));
}

TEST_F(SettingsCommandsTest, SavedSettingsReachTheFrameAndThenTheWindow) {
    // Starts maximized so that the later change back to a normal window can be observed.
    main->set_maximized(true);
    Settings wanted;
    wanted.window_width = 900;
    wanted.window_height = 700;
    wanted.paste_separator = ", ";
    EXPECT_TRUE(call("set_settings", settings_argument(wanted)).resolved_with("null"));

    EXPECT_EQ(load_settings(history()), wanted);
    EXPECT_EQ(frame->size(), (WindowFrame::Size{900, 700}));
    // Answered before the main thread applied the size.
    EXPECT_TRUE(app.log->calls().empty());
    EXPECT_EQ(app.run_main_thread_tasks(), 1U);
    EXPECT_FALSE(main->maximized());
    EXPECT_EQ(main->size(), (std::pair<double, double>{900, 700}));
    EXPECT_TRUE(main->visible());
    EXPECT_EQ(call("get_settings").text, wanted.to_json());
}

// The size stays at the default here, yet the window is still restored and resized. The exact log
// also fixes the order: unmaximize first, then set_size.
TEST_F(SettingsCommandsTest, AFlagChangeAlsoUnmaximizesToTheSavedSize) {
    main->set_maximized(true);
    Settings wanted;
    wanted.capture_images = false;
    EXPECT_TRUE(call("set_settings", settings_argument(wanted)).resolved_with("null"));
    app.run_main_thread_tasks();
    EXPECT_EQ(app.log->calls(),
              (std::vector<std::string>{"main.unmaximize", "main.set_size 460x520"}));
}

TEST_F(SettingsCommandsTest, WithoutAMainWindowTheSaveStillSucceeds) {
    // A second application that shares the store and frame of the fixture but has no main window.
    test::FakeApplication windowless(store.runtime());
    windowless.manage(store.history());
    windowless.manage(frame);
    Settings wanted;
    wanted.window_width = 1000;
    // The call owns the responder, so the test keeps its own share of the slot to read the answer
    // from.
    auto slot = std::make_shared<test::AnswerSlot>();
    CommandCall set{"set_settings", settings_argument(wanted), nullptr,
                    std::make_unique<test::RecordingResponder>(slot)};
    ASSERT_TRUE(dispatch_command(windowless, set));
    ASSERT_TRUE(slot->wait());
    EXPECT_TRUE(slot->wait()->resolved_with("null"));
    EXPECT_EQ(frame->size(), (WindowFrame::Size{1000, 520}));
    // The task is queued even without a window; running it finds nothing to change and logs no
    // call.
    EXPECT_EQ(windowless.run_main_thread_tasks(), 1U);
    EXPECT_TRUE(windowless.log->calls().empty());
}

TEST_F(SettingsCommandsTest, RefusedSettingsChangeNothing) {
    struct Case {
        std::string label;
        Settings settings;
        std::string error;
    };
    Settings narrow;
    narrow.window_width = 359;
    // Breaks both rules at once, with a 2000-byte separator and a width of 100, so the error
    // returned shows which check runs first.
    Settings both;
    both.paste_separator = std::string(2000, 'x');
    both.window_width = 100;
    const std::vector<Case> cases{
        {"width 359", narrow,
         R"({"code":"invalid_input","message":"Window width and height must be between 360 and 4096."})"},
        {"separator checked first", both,
         R"({"code":"invalid_input","message":"Paste separator must be at most 1024 bytes without NUL characters"})"},
    };
    main->set_maximized(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(
            call("set_settings", settings_argument(c.settings)).rejected_with_json(c.error));
        // Looks at each place a save would touch: store, frame, task queue and window. As nothing
        // may change, the next case again starts from the defaults.
        EXPECT_EQ(load_settings(history()), Settings{});
        EXPECT_EQ(frame->size(), (WindowFrame::Size{460, 520}));
        EXPECT_EQ(app.queued_main_thread_tasks(), 0U);
        EXPECT_TRUE(main->maximized());
    }
}

TEST_F(SettingsCommandsTest, RetentionIsCheckedSavedAndAppliedAtOnce) {
    EXPECT_TRUE(call("set_retention", R"({"retention":{"maxItems":0,"maxAgeDays":30}})")
                    .rejected_with_json(R"({"code":"invalid_input","message":"Retention must be )"
                                        "1\u201310000 items and 1\u20133650 days\"}"));
    // Fifty entries fit the default limit of 500. Lowering the limit to 10 trims at once, without
    // waiting for another insert, and keeps the newest, "entry 49" down to "entry 40".
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(rt::block_on(insert_text(history(), "entry " + std::to_string(i))));
    }
    EXPECT_TRUE(call("set_retention", R"({"retention":{"maxAgeDays":30,"maxItems":10}})")
                    .resolved_with("null"));
    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 10U);
    EXPECT_EQ(entries.front(), "entry 49");
    EXPECT_EQ(entries.back(), "entry 40");
    EXPECT_TRUE(call("get_retention").resolved_with(R"({"maxItems":10,"maxAgeDays":30})"));
}

}  // namespace
}  // namespace qm
