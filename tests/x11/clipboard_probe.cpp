#include "clipboard_probe.hpp"

#include <X11/Xlib.h>

#include <stdexcept>
#include <thread>

namespace qm::test {
namespace {

Display* open_test_display() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        throw std::runtime_error("cannot open the test display");
    }
    return display;
}

}  // namespace

struct SilentOwner::Connection {
    Display* display = nullptr;
};

SilentOwner::SilentOwner() : connection_(std::make_unique<Connection>()) {
    Display* display = open_test_display();
    connection_->display = display;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    XSync(display, False);
}

SilentOwner::~SilentOwner() {
    XCloseDisplay(connection_->display);
}

struct OwnerWatch::Connection {
    Display* display = nullptr;
    Atom clipboard = None;
    Window before = None;
};

OwnerWatch::OwnerWatch() : connection_(std::make_unique<Connection>()) {
    connection_->display = open_test_display();
    connection_->clipboard = XInternAtom(connection_->display, "CLIPBOARD", False);
    connection_->before = XGetSelectionOwner(connection_->display, connection_->clipboard);
}

OwnerWatch::~OwnerWatch() {
    XCloseDisplay(connection_->display);
}

bool OwnerWatch::wait_for_change(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const Window owner = XGetSelectionOwner(connection_->display, connection_->clipboard);
        if (owner != None && owner != connection_->before) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace qm::test
