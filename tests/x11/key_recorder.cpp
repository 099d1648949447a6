/*
 * Opens an X connection with a small focused window, so that key events sent to the focus land in
 * a queue that can be read back as strings. The constructor saves the keyboard mapping before
 * anything can alter it, and the destructor writes it back. Lookups and layout changes fetch the
 * mapping afresh from the server as one flat array, a row of keysyms per keycode, and changes
 * write the whole array back. Those changes also show up in the event queue, as "mapping".
 */
#include "key_recorder.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

namespace qm::test {

struct KeyRecorder::Connection {
    Display* display = nullptr;
    Window window = 0;
    bool ready = false;
    int first = 0;
    int count = 0;
    int per_key = 0;
    std::vector<KeySym> saved;  // the mapping at construction
    int xkb_event = -1;         // the first event number of XKB

    // Fetches the symbols of all keycodes, row by row: the symbol in `column` of keycode `k` is at
    // (k - first) * per_key + column. The row width is the server's and may differ between calls,
    // so use the one returned with the array.
    std::vector<KeySym> mapping(int* per_key_out) {
        KeySym* syms =
            XGetKeyboardMapping(display, static_cast<KeyCode>(first), count, per_key_out);
        std::vector<KeySym> out(syms, syms + static_cast<std::size_t>(count * *per_key_out));
        XFree(syms);
        return out;
    }
    void set_mapping(std::vector<KeySym>& syms, int per) {
        XChangeKeyboardMapping(display, first, per, syms.data(), count);
        // Waits until the server has handled the change, so that requests made afterwards see the
        // new mapping; False keeps the queued events for take_events.
        XSync(display, False);
    }
};

KeyRecorder::KeyRecorder() : connection_(std::make_unique<Connection>()) {
    auto& c = *connection_;
    c.display = XOpenDisplay(nullptr);
    if (c.display == nullptr) {
        return;
    }
    // The server tells clients that use XKB, as Xlib does, of a changed mapping with XKB's own
    // event only.
    int opcode = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(c.display, &opcode, &c.xkb_event, &error, &major, &minor)) {
        XkbSelectEvents(c.display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    }
    XDisplayKeycodes(c.display, &c.first, &c.count);
    // XDisplayKeycodes gives the lowest and highest keycode; this turns the highest into a number
    // of keys, so 8 and 255 become 248.
    c.count = c.count - c.first + 1;
    c.saved = c.mapping(&c.per_key);

    const int screen = DefaultScreen(c.display);
    c.window =
        XCreateSimpleWindow(c.display, RootWindow(c.display, screen), 0, 0, 200, 100, 0, 0, 0);
    // Selected before the window is mapped, as StructureNotifyMask is what brings the MapNotify
    // awaited below.
    XSelectInput(c.display, c.window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(c.display, c.window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
        // XNextEvent blocks on an empty queue, so it is called only when XPending reports an
        // event; otherwise the deadline could not end the wait.
        while (!mapped && XPending(c.display) > 0) {
            XEvent event;
            XNextEvent(c.display, &event);
            mapped = event.type == MapNotify;
        }
        if (!mapped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!mapped) {
        return;
    }
    // The server refuses the focus to a window that is not viewable, hence the wait above. Reading
    // the focus back shows whether the request took effect.
    XSetInputFocus(c.display, c.window, RevertToPointerRoot, CurrentTime);
    XSync(c.display, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c.display, &focus, &revert);
    c.ready = focus == c.window;
}

KeyRecorder::~KeyRecorder() {
    auto& c = *connection_;
    if (c.display == nullptr) {
        return;
    }
    if (!c.saved.empty()) {
        c.set_mapping(c.saved, c.per_key);
    }
    XDestroyWindow(c.display, c.window);
    XCloseDisplay(c.display);
}

bool KeyRecorder::ready() const {
    return connection_->ready;
}

std::vector<std::string> KeyRecorder::take_events() {
    auto& c = *connection_;
    std::vector<std::string> events;
    // The round trip brings in the events the server has already sent, so none of them is missed
    // by the XPending loop.
    XSync(c.display, False);
    while (XPending(c.display) > 0) {
        XEvent event;
        XNextEvent(c.display, &event);
        switch (event.type) {
            case KeyPress:
                events.push_back("press " + std::to_string(event.xkey.keycode));
                break;
            case KeyRelease:
                events.push_back("release " + std::to_string(event.xkey.keycode));
                break;
            default:
                // One change of the mapping comes as several events, one per part changed.
                if (event.type == c.xkb_event &&
                    reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbMapNotify &&
                    (events.empty() || events.back() != "mapping")) {
                    // Adjacent mapping events merge into one entry, so two changes with no key
                    // event between them also read as a single "mapping".
                    events.push_back("mapping");
                }
                break;
        }
    }
    return events;
}

int KeyRecorder::keycode_of(std::string_view name) {
    auto& c = *connection_;
    const KeySym wanted = XStringToKeysym(std::string(name).c_str());
    int per = 0;
    const auto syms = c.mapping(&per);
    // Keycodes are searched in ascending order, so the lowest one wins when several keys carry the
    // keysym.
    for (int key = 0; key < c.count; ++key) {
        for (int column = 0; column < per; ++column) {
            if (syms[static_cast<std::size_t>(key * per + column)] == wanted) {
                return c.first + key;
            }
        }
    }
    return 0;
}

// `keycode` must lie in the display's range, since it is turned into a row index without a check.
bool KeyRecorder::has_symbols(int keycode) {
    auto& c = *connection_;
    int per = 0;
    const auto syms = c.mapping(&per);
    for (int column = 0; column < per; ++column) {
        if (syms[static_cast<std::size_t>((keycode - c.first) * per + column)] != NoSymbol) {
            return true;
        }
    }
    return false;
}

// Whole rows are exchanged, shifted symbols included. Both names must be on some key, because the
// 0 of keycode_of gives no valid row.
void KeyRecorder::swap_keys(std::string_view a, std::string_view b) {
    auto& c = *connection_;
    const int key_a = keycode_of(a) - c.first;
    const int key_b = keycode_of(b) - c.first;
    int per = 0;
    auto syms = c.mapping(&per);
    for (int column = 0; column < per; ++column) {
        std::swap(syms[static_cast<std::size_t>(key_a * per + column)],
                  syms[static_cast<std::size_t>(key_b * per + column)]);
    }
    c.set_mapping(syms, per);
}

// Only this exact keysym is cleared, in whichever column it stands: "v" and "V" are separate
// keysyms and need a call each.
void KeyRecorder::remove_keysym(std::string_view name) {
    auto& c = *connection_;
    const KeySym unwanted = XStringToKeysym(std::string(name).c_str());
    int per = 0;
    auto syms = c.mapping(&per);
    for (auto& sym : syms) {
        if (sym == unwanted) {
            sym = NoSymbol;
        }
    }
    c.set_mapping(syms, per);
}

}  // namespace qm::test
