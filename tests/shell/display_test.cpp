// The display as the shell opens it: the X error traps of the program's own connections are in
// place from then on, and GDK, which swaps the process's error handler around its own traps on the
// main thread, leaves them in place whatever other threads connect meanwhile.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"
#include "x11/pasteboard.hpp"

// Xlib's macros (None, Bool, …) would clash with the test framework's names: included last.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace qm {
namespace {

XErrorHandler current_error_handler() {
    const XErrorHandler current = XSetErrorHandler(nullptr);
    XSetErrorHandler(current);
    return current;
}

TEST(DisplayTest, TheErrorTrapsStayInPlaceAroundGdksOwnTraps) {
    test::ScopedRuntime runtime;
    test::ShellHarness shell(runtime.runtime());
    ASSERT_TRUE(shell.build()) << shell.build_error();
    GdkDisplay* display = gdk_display_get_default();

    // While one of GDK's traps is pushed its own handler is the process's; meanwhile a pasteboard
    // connects from another thread, as the capture thread does.
    gdk_x11_display_error_trap_push(display);
    const XErrorHandler gdk_handler = current_error_handler();
    std::shared_ptr<Pasteboard> pasteboard;
    std::thread([&] { pasteboard = x11::PasteboardProvider().general_pasteboard(); }).join();
    gdk_x11_display_error_trap_pop_ignored(display);

    ASSERT_NE(pasteboard, nullptr);
    EXPECT_NE(current_error_handler(), gdk_handler)
        << "GDK's handler was left in place of the traps'";
}

}  // namespace
}  // namespace qm
