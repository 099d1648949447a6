#include <gtest/gtest.h>

#include "support/xvfb_environment.hpp"
#include "x11/error_handlers.hpp"

// Xlib's macros (None, Bool, …) would clash with the test framework's names: included last.
#include <X11/Xlib.h>

namespace {

// An X error that no trap took fails the test that caused it (Xlib's own handler would print and
// end the whole program).
int untrapped_error(Display*, XErrorEvent* event) {
    ADD_FAILURE() << "an X error reached no trap: error " << static_cast<int>(event->error_code)
                  << " of request " << static_cast<int>(event->request_code);
    return 0;
}

// The private Xvfb, and the traps' handlers in place as the shell puts them once it has opened the
// display: here on top of a handler that reports what they let through.
class X11Environment : public qm::test::XvfbEnvironment {
  public:
    void SetUp() override {
        XvfbEnvironment::SetUp();
        XSetErrorHandler(untrapped_error);
        qm::x11::install_error_handlers();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new X11Environment);

}  // namespace
