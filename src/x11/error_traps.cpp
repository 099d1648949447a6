/*
 * Decides, per X connection, who deals with its errors. Connections registered here have their
 * protocol errors swallowed and their loss recorded in a flag their owner supplies; errors on
 * other displays go to the handlers that were in place before. The list of registered displays is
 * shared between threads under a mutex.
 */
#include "x11/error_traps.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qm::x11 {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<Display*> displays;
};

// Made on first use, so it outlives every connection registered in it, even one held by a
// static object.
Registry& registry() {
    static Registry instance;
    return instance;
}

XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;
std::once_flag install_once;

bool is_registered(Display* display) {
    auto& known = registry();
    const std::lock_guard lock(known.mutex);
    return std::find(known.displays.begin(), known.displays.end(), display) != known.displays.end();
}

int on_error(Display* display, XErrorEvent* event) {
    // Returning 0 drops the error, so the program carries on instead of ending in Xlib's default
    // handler.
    if (is_registered(display)) {
        return 0;
    }
    return previous_error_handler != nullptr ? previous_error_handler(display, event) : 0;
}

int on_io_error(Display* display) {
    if (is_registered(display)) {
        // Xlib goes on to the connection's exit handler, which records the loss and returns.
        return 0;
    }
    return previous_io_error_handler != nullptr ? previous_io_error_handler(display) : 0;
}

void on_connection_lost(Display* /*display*/, void* user_data) {
    // The release store pairs with the acquire load in close_connection.
    static_cast<std::atomic<bool>*>(user_data)->store(true, std::memory_order_release);
}

}  // namespace

void install_error_handlers() {
    std::call_once(install_once, [] {
        // The earlier handlers are kept so that displays not registered here behave as before.
        previous_error_handler = XSetErrorHandler(on_error);
        previous_io_error_handler = XSetIOErrorHandler(on_io_error);
    });
}

void register_connection(Display* display, std::atomic<bool>* broken) {
    {
        auto& known = registry();
        const std::lock_guard lock(known.mutex);
        known.displays.push_back(display);
    }
    // Xlib keeps the pointer to the flag, so the flag has to live as long as the connection.
    XSetIOErrorExitHandler(display, on_connection_lost, broken);
}

void unregister_connection(Display* display) {
    auto& known = registry();
    const std::lock_guard lock(known.mutex);
    std::erase(known.displays, display);
}

void close_connection(Display* display, const std::atomic<bool>& broken) {
    if (!broken.load(std::memory_order_acquire)) {
        // Waits until the server has handled the requests already sent, so their errors arrive
        // while the display is still registered. A lost connection has nobody to answer, so this
        // is skipped.
        XSync(display, False);
    }
    // Taken off the list before closing, because a later connection may be given the same address
    // once this one is freed.
    unregister_connection(display);
    XCloseDisplay(display);
}

}  // namespace qm::x11
