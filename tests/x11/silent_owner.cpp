/*
 * Holds CLIPBOARD over its own connection for the object's lifetime; closing that connection
 * destroys the window and so releases the selection.
 */
#include "silent_owner.hpp"

#include <X11/Xlib.h>

#include <stdexcept>

namespace qm::test {

struct SilentOwner::Connection {
    Display* display = nullptr;
};

SilentOwner::SilentOwner() : connection_(std::make_unique<Connection>()) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        throw std::runtime_error("cannot open the test display");
    }
    connection_->display = display;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    // Waits until the server has handled the claim, so other connections see this owner once the
    // constructor returns.
    XSync(display, False);
}

SilentOwner::~SilentOwner() {
    XCloseDisplay(connection_->display);
}

}  // namespace qm::test
