// A key press the page leaves unhandled goes back to the window after the page has answered. When
// the window was hidden in between, the first key the user types after the window shows again
// still reaches the page.

#include <gtest/gtest.h>

#include <string>

#include "support/held_calls.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

using test::ShellHarness;

class HandedBackKeysTest : public ::testing::Test {
  protected:
    GtkWidget* window() { return GTK_WIDGET(shell_.main_window().gtk_window()); }

    // Shows the window with the view focused, and waits until it is on the screen.
    ::testing::AssertionResult show() {
        gtk_widget_show(window());
        gtk_widget_grab_focus(GTK_WIDGET(shell_.view()));
        const bool shown = ShellHarness::pump_until([&] {
            GdkWindow* surface = gtk_widget_get_window(window());
            return surface != nullptr && gdk_window_is_viewable(surface) == TRUE;
        });
        return shown ? ::testing::AssertionSuccess()
                     : ::testing::AssertionFailure() << "the window did not show";
    }

    // Hides the window, and waits until the display has taken it off the screen.
    ::testing::AssertionResult hide() {
        gtk_widget_hide(window());
        const bool hidden = ShellHarness::pump_until(
            [&] { return gdk_window_is_viewable(gtk_widget_get_window(window())) == FALSE; });
        return hidden ? ::testing::AssertionSuccess()
                      : ::testing::AssertionFailure() << "the window did not hide";
    }

    // Puts a press or release of `keyval` through GTK as the display's keyboard would.
    void key(GdkEventType type, guint keyval) {
        GdkDisplay* display = gtk_widget_get_display(window());
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval,
                                                      &keys, &count) &&
                    count > 0);
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window())));
        event->key.time = ++time_;
        event->key.keyval = keyval;
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
        g_free(keys);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    void press_and_release(guint keyval) {
        key(GDK_KEY_PRESS, keyval);
        key(GDK_KEY_RELEASE, keyval);
    }

    // The page's record of the keys that went down and up, as JSON.
    std::string keys_down() { return shell_.eval("return window.down;"); }
    bool released(const std::string& key) {
        return shell_.eval("return window.up.includes('" + key + "');") == "true";
    }

    // Records the keys that go down and up in the page. With `hold_f9`, a press of F9 holds the
    // page's thread in a synchronous "gate" call until the test answers it; F9 is left unhandled.
    void record_keys(bool hold_f9 = false) {
        ASSERT_EQ(shell_.eval(std::string("window.holdF9 = ") + (hold_f9 ? "true" : "false") +
                              ";"
                              "window.down = []; window.up = [];"
                              "addEventListener('keydown', (e) => {"
                              "  down.push(e.key);"
                              "  if (e.key !== 'F9' || !holdF9) return;"
                              "  const gate = new XMLHttpRequest();"
                              "  gate.open('POST', 'ipc://localhost/gate', false);"
                              "  gate.send('{}');"
                              "}, true);"
                              "addEventListener('keyup', (e) => up.push(e.key), true);"
                              "return true;"),
                  "true");
    }

    test::ScopedRuntime runtime_;
    ShellHarness shell_{runtime_.runtime()};
    test::HeldCalls calls_{shell_};
    guint32 time_ = 1000;
};

TEST_F(HandedBackKeysTest, TheFirstKeyAfterTheWindowShowsAgainReachesThePage) {
    shell_.run([&] {
        record_keys(true);
        ASSERT_TRUE(show());
        // The page is busy with F9 when the window hides. It leaves F9 unhandled, so the view
        // hands it back to the window, which is hidden by then.
        auto& held = calls_.held();
        key(GDK_KEY_PRESS, GDK_KEY_F9);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return held.size() == 1; }));
        ASSERT_TRUE(hide());
        key(GDK_KEY_RELEASE, GDK_KEY_F9);
        held[0].responder->resolve("null");
        ASSERT_TRUE(ShellHarness::pump_until([&] { return released("F9"); }));

        ASSERT_TRUE(show());
        press_and_release(GDK_KEY_a);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return released("a"); }));
        EXPECT_EQ(keys_down(), R"(["F9","a"])");
    });
}

TEST_F(HandedBackKeysTest, APressTheKeyboardSendsToTheHiddenWindowStaysAwayFromThePage) {
    shell_.run([&] {
        record_keys();
        ASSERT_TRUE(show());
        ASSERT_TRUE(hide());
        // A press that was on its way when the window hid; its release still goes through.
        press_and_release(GDK_KEY_x);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return released("x"); }));

        ASSERT_TRUE(show());
        press_and_release(GDK_KEY_a);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return released("a"); }));
        EXPECT_EQ(keys_down(), R"(["a"])");
    });
}

TEST_F(HandedBackKeysTest, KeysTheWindowTakesWhileShownReachThePageInTurn) {
    shell_.run([&] {
        record_keys();
        ASSERT_TRUE(show());
        press_and_release(GDK_KEY_F9);
        press_and_release(GDK_KEY_a);
        press_and_release(GDK_KEY_F9);
        press_and_release(GDK_KEY_b);
        ASSERT_TRUE(ShellHarness::pump_until([&] { return released("b"); }));
        EXPECT_EQ(keys_down(), R"(["F9","a","F9","b"])");
    });
}

}  // namespace
}  // namespace qm
