// The global shortcut's key grabs: the key event's time on its way to the window manager.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shell/shell_plugins.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"
#include "support/x_display.hpp"

// Xlib's macros (None, Bool, …) would clash with the test framework's names: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace qm {
namespace {

constexpr auto shortcut = "Super+Shift+V";

// Types the shortcut as the user's keyboard would (XTest, through xdotool) and checks that its
// press and its release, and nothing else, reach `states`.
void press_and_release(std::vector<ShortcutState>& states) {
    states.clear();
    ASSERT_EQ(test::run_process({"xdotool", "key", "super+shift+v"}, {}, false).exit_code, 0);
    ASSERT_TRUE(
        test::ShellHarness::pump_until([&] { return states.size() >= 2; }, std::chrono::seconds(5)))
        << states.size();
    EXPECT_EQ(states, (std::vector{ShortcutState::pressed, ShortcutState::released}));
}

// A window manager as far as the shell's focus requests go: it says that it takes activation
// requests (_NET_ACTIVE_WINDOW) and records the time that each one carries. Set up before the
// shell first asks what the window manager supports.
class ActivationRecorder {
  public:
    ActivationRecorder() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            return;
        }
        const ::Window root = DefaultRootWindow(display_);
        check_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom check_atom = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        for (const ::Window window : {root, check_}) {
            XChangeProperty(display_, window, check_atom, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&check_), 1);
        }
        active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&active_), 1);
        XSelectInput(display_, root, SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~ActivationRecorder() {
        if (display_ == nullptr) {
            return;
        }
        const ::Window root = DefaultRootWindow(display_);
        XDeleteProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False));
        XDeleteProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False));
        XCloseDisplay(display_);
    }
    ActivationRecorder(const ActivationRecorder&) = delete;
    ActivationRecorder& operator=(const ActivationRecorder&) = delete;

    bool ready() const { return display_ != nullptr; }
    // The times of the activation requests received so far.
    const std::vector<std::uint32_t>& times() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active_) {
                times_.push_back(static_cast<std::uint32_t>(event.xclient.data.l[1]));
            }
        }
        return times_;
    }

  private:
    Display* display_;
    ::Window check_ = 0;
    Atom active_ = 0;
    std::vector<std::uint32_t> times_;
};

class FocusTimeTest : public ::testing::Test {
  protected:
    ActivationRecorder window_manager_;
    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

// The key press's time travels with the shortcut event to the focus request, also when the
// request is made on a worker and posted to the main thread long after the key event.
TEST_F(FocusTimeTest, TheKeyPressTimeReachesTheWindowManager) {
    ASSERT_TRUE(window_manager_.ready());
    shell_.builder().plugin(shell::global_shortcut_plugin());
    shell_.run([&] {
        ASSERT_TRUE(gdk_x11_screen_supports_net_wm_hint(
            gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
            << "the shell asked about the window manager before this test set one up";
        auto window = shell_.app().window("main");
        std::vector<ShortcutState> states;
        std::vector<std::uint32_t> pressed;
        auto registered = shell_.app().global_shortcuts().register_shortcut(
            shortcut, [&](const ShortcutEvent& event) {
                states.push_back(event.state);
                if (event.state != ShortcutState::pressed) {
                    return;
                }
                pressed.push_back(event.time);
                runtime_.runtime().workers().post([window, time = event.time] {
                    EXPECT_TRUE(window->show());
                    EXPECT_TRUE(window->set_focus(time));
                });
            });
        ASSERT_TRUE(registered) << registered.error();
        press_and_release(states);
        ASSERT_TRUE(
            test::ShellHarness::pump_until([&] { return !window_manager_.times().empty(); }));
        EXPECT_NE(pressed.front(), 0u);
        EXPECT_EQ(window_manager_.times(), pressed);
    });
}

}  // namespace
}  // namespace qm
