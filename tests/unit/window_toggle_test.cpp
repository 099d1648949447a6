/*
 * Tests the toggle of the main window: a visible one is hidden, while a hidden one is unmaximized,
 * given the saved size, shown, focused and then announced by an event. The fake application logs
 * window calls in order, so the tests compare whole sequences and see where a failure stops them.
 * The saved size lives in a frame object that the fixture shares with the application, so a test
 * can change it between steps.
 */
#include "commands/window_toggle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/window_frame.hpp"
#include "support/app_error_print.hpp"
#include "support/fake_application.hpp"
#include "support/scoped_runtime.hpp"

namespace qm {
namespace {

using Calls = std::vector<std::string>;

class WindowToggleTest : public testing::Test {
  protected:
    void SetUp() override {
        // The application and the fixture hold the same frame, so a later change through the
        // fixture is seen by the next toggle.
        app.manage(frame);
        main = app.add_window("main");
    }

    // Declared first because the application is built on its runtime; it is therefore also
    // destroyed last.
    test::ScopedRuntime scoped;
    test::FakeApplication app{scoped.runtime()};
    std::shared_ptr<WindowFrame> frame = std::make_shared<WindowFrame>(900, 700);
    std::shared_ptr<test::FakeWindow> main;
};

// Failures to hide, to show and to focus all give this same error.
const AppError activate_failed(ErrorCode::window_error,
                               "Could not activate Quillmarch. Try again.");

TEST_F(WindowToggleTest, HiddenWindowIsSizedShownFocusedAndAnnounced) {
    // Starts maximized so that the unmaximize has an effect to check. The log below shows it
    // coming before the resize, and both before the show, so the window appears at its final size.
    main->set_maximized(true);
    ASSERT_TRUE(toggle_main_window(app));
    EXPECT_EQ(app.log->calls(), (Calls{"main.is_visible", "main.unmaximize",
                                       "main.set_size 900x700", "main.show", "main.set_focus"}));
    EXPECT_EQ(app.events->events(), (std::vector<test::RecordedEvent>{{"window-opened", "null"}}));
    EXPECT_TRUE(main->visible());
    EXPECT_FALSE(main->maximized());
    EXPECT_EQ(main->size(), (std::pair<double, double>{900, 700}));
}

TEST_F(WindowToggleTest, VisibleWindowIsOnlyHidden) {
    main->set_visible(true);
    ASSERT_TRUE(toggle_main_window(app));
    EXPECT_EQ(app.log->calls(), (Calls{"main.is_visible", "main.hide"}));
    EXPECT_TRUE(app.events->events().empty());
    EXPECT_FALSE(main->visible());
}

TEST_F(WindowToggleTest, TheSizeShownIsTheOneSavedLast) {
    // Changed after the frame was registered: the size is read at the toggle, not at registration.
    frame->set(1024, 768);
    ASSERT_TRUE(toggle_main_window(app));
    EXPECT_EQ(main->size(), (std::pair<double, double>{1024, 768}));
}

TEST_F(WindowToggleTest, FailuresOfTheToggle) {
    struct Case {
        std::string label;
        bool visible;
        test::FakeWindow::Failures failures;
        std::optional<AppError> error;
        // The calls attempted, including the one that fails.
        Calls calls;
        bool announced;
    };
    const std::vector<Case> cases{
        {"visibility unknown counts as hidden",
         false,
         {.is_visible = true},
         std::nullopt,
         {"main.is_visible", "main.unmaximize", "main.set_size 900x700", "main.show",
          "main.set_focus"},
         true},
        {"hide fails",
         true,
         {.hide = true},
         activate_failed,
         {"main.is_visible", "main.hide"},
         false},
        {"show fails: no focus, no event",
         false,
         {.show = true},
         activate_failed,
         {"main.is_visible", "main.unmaximize", "main.set_size 900x700", "main.show"},
         false},
        {"focus fails: the show stays",
         false,
         {.set_focus = true},
         activate_failed,
         {"main.is_visible", "main.unmaximize", "main.set_size 900x700", "main.show",
          "main.set_focus"},
         false},
        {"unmaximize and resize failures are dropped",
         false,
         {.unmaximize = true, .set_size = true},
         std::nullopt,
         {"main.is_visible", "main.unmaximize", "main.set_size 900x700", "main.show",
          "main.set_focus"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new application for each case, so that its log and event count start empty. The frame
        // is shared and stays at 900x700.
        test::FakeApplication fresh(scoped.runtime());
        fresh.manage(frame);
        auto window = fresh.add_window("main");
        window->set_visible(c.visible);
        window->fail(c.failures);
        const auto toggled = toggle_main_window(fresh);
        if (c.error) {
            ASSERT_FALSE(toggled);
            EXPECT_EQ(toggled.error(), *c.error);
        } else {
            EXPECT_TRUE(toggled);
        }
        EXPECT_EQ(fresh.log->calls(), c.calls);
        EXPECT_EQ(fresh.events->count("window-opened"), c.announced ? 1U : 0U);
    }
    // The show that succeeded before the failed focus is not undone.
    test::FakeApplication fresh(scoped.runtime());
    // No frame is registered with this application, yet the toggle still gets as far as showing
    // the window.
    auto window = fresh.add_window("main");
    window->fail({.set_focus = true});
    EXPECT_FALSE(toggle_main_window(fresh));
    EXPECT_TRUE(window->visible());
}

TEST_F(WindowToggleTest, WithoutAMainWebViewWindowNothingIsFound) {
    test::FakeApplication none(scoped.runtime());
    // A window with another label is not taken in place of the main one.
    none.add_window("settings");
    const auto missing = toggle_main_window(none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::not_found());
    // The general not-found error is used, so its message speaks of a history item.
    EXPECT_EQ(missing.error().message, "History item no longer exists");

    test::FakeApplication bare(scoped.runtime());
    // The label alone is not enough: without a web view the window does not count as the main one,
    // and the toggle stops before even asking whether it is visible.
    auto window = bare.add_window("main", /*web_view=*/false);
    EXPECT_EQ(main_window(bare), nullptr);
    EXPECT_FALSE(toggle_main_window(bare));
    EXPECT_TRUE(bare.log->calls().empty());
}

TEST_F(WindowToggleTest, PostedStepAppliesTheSizeHeldWhenItRuns) {
    main->set_maximized(true);
    // Only builds the step; no window call is made until it is run. The size is looked up at that
    // point, so the log shows 1200x800 and not the 900x700 held when the step was made.
    auto step = apply_saved_size_on_main_thread(app.handle(), main);
    frame->set(1200, 800);  // a later save overtakes the posted step
    step();
    EXPECT_EQ(app.log->calls(), (Calls{"main.unmaximize", "main.set_size 1200x800"}));
    EXPECT_FALSE(main->maximized());

    app.log->clear();
    // Without a window the step can still be run and does nothing. The log was cleared first, so
    // that only this step could fill it.
    apply_saved_size_on_main_thread(app.handle(), nullptr)();
    EXPECT_TRUE(app.log->calls().empty());
}

}  // namespace
}  // namespace qm
