// The X error traps of the program's own connections: a connection that closes takes only its own
// trap away, also when another thread opens a connection at the very moment the closed one's
// memory is freed and gets the same address.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "x11/key_synthesiser.hpp"
#include "x11/pasteboard.hpp"

// Xlib's macros (None, Bool, …) would clash with the test framework's names: included last.
#include "x11/error_traps.hpp"

// XCloseDisplay of this test program: Xlib's own, and, once a test arms it, a connection that
// another thread registers at the closing connection's address while that one closes (its
// XOpenDisplay may be given the memory that Xlib frees).
namespace {

std::atomic<bool> open_at_closed_address{false};
std::atomic<Display*> opened_at{nullptr};
std::atomic<bool> opened_broken{false};

}  // namespace

extern "C" int XCloseDisplay(Display* display) {
    using Close = int (*)(Display*);
    static const auto xlib_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "XCloseDisplay"));
    if (open_at_closed_address.exchange(false)) {
        qm::x11::register_connection(display, &opened_broken);
        opened_at.store(display);
    }
    return xlib_close(display);
}

namespace qm {
namespace {

// A protocol error of `display` as Xlib hands it to the process's error handler. An error that no
// trap takes fails the test (see the test environment).
void report_error_of(Display* display) {
    XErrorHandler handler = XSetErrorHandler(nullptr);
    XSetErrorHandler(handler);
    XErrorEvent event{};
    event.type = 0;
    event.display = display;
    event.error_code = BadWindow;
    event.request_code = 4;  // DestroyWindow
    handler(display, &event);
}

struct Closer {
    std::string connection;
    // Opens a connection of the program's and returns what closes it when destroyed.
    std::function<std::shared_ptr<void>()> open;
};

TEST(ErrorTrapsTest, AConnectionOpenedAtTheAddressOfOneBeingClosedKeepsItsTrap) {
    const Closer closers[] = {
        {"the key synthesiser's",
         []() -> std::shared_ptr<void> {
             x11::KeySynthesiserFactory keys;
             auto made = keys.create();
             return made ? std::shared_ptr<void>(std::move(*made)) : nullptr;
         }},
        {"the pasteboard's",
         []() -> std::shared_ptr<void> { return x11::PasteboardProvider().general_pasteboard(); }},
    };
    for (const auto& closer : closers) {
        SCOPED_TRACE(closer.connection);
        auto connection = closer.open();
        ASSERT_NE(connection, nullptr);
        opened_at.store(nullptr);
        open_at_closed_address.store(true);
        connection.reset();
        Display* reopened = opened_at.load();
        ASSERT_NE(reopened, nullptr) << "the connection was not closed";
        report_error_of(reopened);
        x11::unregister_connection(reopened);
    }
}

}  // namespace
}  // namespace qm
