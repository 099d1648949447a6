/*
 * Plays the other programs on an X display: raw clients that own CLIPBOARD, request its content or
 * watch its owner, each on a private connection. Those that take or request the selection finish
 * their setup with XSync, so the server has handled it before the constructor returns. The owners
 * that reply do so from a polling thread, which is the sole user of its connection from its start
 * until it is joined; the destructors therefore stop and join it before they close the display.
 * The functions near the end read through the project's own selection client instead and turn its
 * results into plain values.
 */
#include "clipboard_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "x11/error_traps.hpp"
#include "x11/selection_client.hpp"

namespace qm::test {
namespace {

// An empty name passes null to XOpenDisplay, which then uses $DISPLAY. Failure throws, so callers
// can use the result unchecked.
Display* open_test_display(const std::string& name = {}) {
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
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
    // A selection is owned by a window, so one is needed even though it is never mapped.
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    // Sends the buffered requests and waits until the server has handled them. No event loop
    // follows, so requests for the content stay unanswered.
    XSync(display, False);
}

SilentOwner::~SilentOwner() {
    // Closing the connection destroys its window, and with it the ownership of the selection.
    XCloseDisplay(connection_->display);
}

// Owns CLIPBOARD on a connection of its own and answers every request by starting an INCR
// transfer, then sends a chunk `pause` after each deletion of the property, `chunks` of them
// (none: without end), and falls silent.
struct IncrOwner {
    Display* display = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;

    IncrOwner(std::optional<int> chunks, std::chrono::milliseconds pause) {
        display = open_test_display();
        const Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
        XSync(display, False);
        // Started last, when the setup calls on the display are done: from here on only the thread
        // uses the connection.
        thread = std::thread([this, chunks, pause] { run(chunks, pause); });
    }

    ~IncrOwner() {
        // The thread must have ended before the display is closed, or it would go on using a freed
        // connection.
        stop.store(true);
        thread.join();
        XCloseDisplay(display);
    }

    // Each deletion of the property by the requestor schedules one chunk. With two chunks and no
    // pause: the INCR property is deleted, chunk 1 goes out and sent is 1; that is deleted, chunk
    // 2 goes out and sent is 2; the next deletion fails 2 < 2 and nothing follows. The empty
    // property that would end an INCR transfer is never written, so the requestor cannot finish
    // normally.
    void run(std::optional<int> chunks, std::chrono::milliseconds pause) {
        const Atom incr = XInternAtom(display, "INCR", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        Window requestor = None;
        Atom property = None;
        int sent = 0;
        // Empty while no chunk is due, which is the case until the requestor deletes the property.
        std::optional<std::chrono::steady_clock::time_point> next_chunk;
        while (!stop.load()) {
            if (next_chunk && std::chrono::steady_clock::now() >= *next_chunk) {
                next_chunk.reset();
                static const char chunk[] = "a chunk of text";
                // The length leaves out the terminating NUL, so each chunk carries 15 bytes.
                XChangeProperty(display, requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(chunk), sizeof chunk - 1);
                XFlush(display);
                ++sent;
            }
            // XNextEvent would block on an empty queue, and the loop could then neither notice
            // stop nor send a chunk that has come due.
            if (XPending(display) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                const auto& request = event.xselectionrequest;
                requestor = request.requestor;
                property = request.property;
                // Deletions on another client's window are reported only after asking for them,
                // and this must come before the property is written or a quick deletion could be
                // missed.
                XSelectInput(display, requestor, PropertyChangeMask);
                // Xlib takes format 32 data as an array of long, even where long has 64 bits. The
                // value announces 1048576 bytes, far more than the chunks need to deliver.
                const long size = 1 << 20;
                XChangeProperty(display, requestor, property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.property = property;
                reply.xselection.time = request.time;
                // With an empty event mask the event goes to the client that created the requestor
                // window. It follows the property change, so the data is in place when the
                // requestor hears of it.
                XSendEvent(display, requestor, False, NoEventMask, &reply);
                XFlush(display);
                // A new request starts its own transfer, so the count and any chunk still due from
                // the previous one are dropped.
                sent = 0;
                next_chunk.reset();
            } else if (event.type == PropertyNotify && event.xproperty.window == requestor &&
                       event.xproperty.atom == property &&
                       event.xproperty.state == PropertyDelete && (!chunks || sent < *chunks)) {
                // Only deletions lead here: writing a chunk raises a PropertyNotify as well, with
                // the state for a new value, and reacting to that would send chunks without
                // waiting for the requestor.
                next_chunk = std::chrono::steady_clock::now() + pause;
            }
        }
    }
};

// The header declares a separate nested Connection for each owner; deriving from IncrOwner gives
// both the same behaviour with its constructor inherited.
struct StalledIncrOwner::Connection : IncrOwner {
    using IncrOwner::IncrOwner;
};

StalledIncrOwner::StalledIncrOwner(int chunks)
    : connection_(std::make_unique<Connection>(chunks, std::chrono::milliseconds(0))) {}

// Defaulted here and not in the header because unique_ptr needs the complete Connection to delete
// it.
StalledIncrOwner::~StalledIncrOwner() = default;

struct TricklingIncrOwner::Connection : IncrOwner {
    using IncrOwner::IncrOwner;
};

// No chunk count means that the limit test in run always passes, so chunks go on for as long as
// the requestor deletes them.
TricklingIncrOwner::TricklingIncrOwner(std::chrono::milliseconds pause)
    : connection_(std::make_unique<Connection>(std::nullopt, pause)) {}

TricklingIncrOwner::~TricklingIncrOwner() = default;

struct StalledRequestor::Connection {
    Display* display = nullptr;
};

StalledRequestor::StalledRequestor() : connection_(std::make_unique<Connection>()) {
    Display* display = open_test_display();
    connection_->display = display;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Names STALLED on this window as the place for the answer. Nothing here ever deletes that
    // property, and an INCR owner waits for the deletion before it sends more.
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False),
                      XInternAtom(display, "UTF8_STRING", False),
                      XInternAtom(display, "STALLED", False), window, CurrentTime);
    XSync(display, False);
}

StalledRequestor::~StalledRequestor() {
    XCloseDisplay(connection_->display);
}

// The mutex guards next_text, the hand-over from take_again. The served text belongs to the thread
// once that runs, and the counter and flags are atomic because both sides use them.
struct CountingOwner::Connection {
    Display* display = nullptr;
    Window window = None;
    Atom clipboard = None;
    Atom targets = None;
    Atom utf8 = None;
    std::string text;
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> broken{false};  // the server went away
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> next_text;  // a take_again waiting for the thread
    std::thread thread;

    // Called by the constructor before the thread exists and by the thread afterwards, so the
    // display never has two users at once.
    void take() {
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSync(display, False);
    }

    void answer(const XSelectionRequestEvent& request) {
        // Counted before the answer goes out: a requestor that has its answer sees it counted.
        ++requests;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // Assumes success; the last branch below replaces it with None, which tells the requestor
        // that the target is refused.
        reply.xselection.property = request.property;
        if (request.target == targets) {
            // Atoms are passed as format 32 data and so as an array of long; the final argument
            // counts the two items, not bytes.
            const long list[] = {static_cast<long>(targets), static_cast<long>(utf8)};
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(list), 2);
        } else if (request.target == utf8) {
            XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        } else {
            reply.xselection.property = None;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    void run() {
        while (!stop.load() && !broken.load()) {
            {
                // The new text is in place and the server has the new ownership before the lock is
                // released, so a waiting take_again cannot return too early.
                std::lock_guard lock(mutex);
                if (next_text) {
                    text = std::move(*next_text);
                    next_text.reset();
                    take();
                    done.notify_all();
                }
            }
            if (XPending(display) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                answer(event.xselectionrequest);
            }
        }
    }
};

CountingOwner::CountingOwner(std::string text, const std::string& display)
    : connection_(std::make_unique<Connection>()) {
    // The Connection lives on the heap behind the unique_ptr, so the reference captured by the
    // thread stays valid until the destructor has joined it.
    auto& c = *connection_;
    c.display = open_test_display(display);
    // Registered right after opening, so that the flag is known before the other calls on this
    // connection; run ends when it is set.
    x11::register_connection(c.display, &c.broken);
    c.window = XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), 0, 0, 1, 1, 0, 0, 0);
    c.clipboard = XInternAtom(c.display, "CLIPBOARD", False);
    c.targets = XInternAtom(c.display, "TARGETS", False);
    c.utf8 = XInternAtom(c.display, "UTF8_STRING", False);
    c.text = std::move(text);
    c.take();
    c.thread = std::thread([&c] { c.run(); });
}

CountingOwner::~CountingOwner() {
    connection_->stop.store(true);
    connection_->thread.join();
    x11::close_connection(connection_->display, connection_->broken);
}

int CountingOwner::requests() const {
    return connection_->requests.load();
}

void CountingOwner::take_again(std::string text) {
    std::unique_lock lock(connection_->mutex);
    // Handed to the thread instead of calling Xlib here, because the thread is using the display.
    // The thread empties next_text when it takes the text, and that is what the wait looks for.
    connection_->next_text = std::move(text);
    connection_->done.wait(
        lock, [&] { return !connection_->next_text.has_value() || connection_->broken.load(); });
}

std::string read_text_with_limit(std::size_t limit) {
    auto client = x11::SelectionClient::open("");
    if (!client) {
        return "no_display";
    }
    auto value = (*client)->convert((*client)->atom("UTF8_STRING"), limit);
    if (value) {
        return value->bytes;
    }
    switch (value.error().kind) {
        case x11::SelectionError::Kind::too_large:
            return "too_large";
        case x11::SelectionError::Kind::refused:
            return "refused";
        case x11::SelectionError::Kind::silent:
            return "silent";
        case x11::SelectionError::Kind::overran:
            return "overran";
        // Kinds of failure without a word of their own share this one.
        default:
            return "failed";
    }
}

std::chrono::milliseconds read_silence() {
    return x11::SelectionClient::read_silence;
}

std::chrono::milliseconds read_total() {
    return x11::SelectionClient::read_total;
}

struct OwnerWatch::Connection {
    Display* display = nullptr;
    Atom clipboard = None;
    Window before = None;
};

OwnerWatch::OwnerWatch() : connection_(std::make_unique<Connection>()) {
    connection_->display = open_test_display();
    connection_->clipboard = XInternAtom(connection_->display, "CLIPBOARD", False);
    // Remembers the owner at construction, so the watch has to be created before the copy it is
    // meant to notice. It may be None when nobody owns the clipboard.
    connection_->before = XGetSelectionOwner(connection_->display, connection_->clipboard);
}

OwnerWatch::~OwnerWatch() {
    XCloseDisplay(connection_->display);
}

// Compares windows, so an owner that takes the selection again with the same window goes
// unnoticed. Returns false at the deadline.
bool OwnerWatch::wait_for_change(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const Window owner = XGetSelectionOwner(connection_->display, connection_->clipboard);
        // A moment without an owner does not count: with A noted at first, the readings A, None, B
        // give true only at B.
        if (owner != None && owner != connection_->before) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace qm::test
