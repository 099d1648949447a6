#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::x11 {

// Why a selection operation failed.
struct SelectionError {
    enum class Kind {
        no_display,  // the display could not be opened
        refused,     // no owner, or the owner cannot give that target
        silent,      // the owner (or, for `own`, the server) fell silent for read_silence
        overran,     // the owner kept answering, but the conversion passed read_total
        too_large,   // the data exceeds the caller's limit
        bad_reply,   // the owner answered with something unusable
        lost,        // the connection to the display broke
        closed,      // the client is shutting down
    };
    Kind kind;
    std::string what;
};

// Bytes of a selection conversion. Format 32 data (atoms, integers) is packed as 32-bit values in
// native byte order, format 16 as 16-bit values.
struct SelectionValue {
    Atom type = None;
    int format = 8;
    std::string bytes;
};

// One target that an owned selection offers, with its property type and its bytes.
struct OfferedTarget {
    Atom target = None;
    Atom type = None;
    std::shared_ptr<const std::string> bytes;
};

// A connection of its own to an X display with one hidden window and one thread that makes every
// Xlib call on it: it converts the CLIPBOARD selection for callers and, after `own`, answers
// other clients' requests for it (INCR for data above the server's request size) until another
// client takes the selection or the client is destroyed. Calls from several threads are served
// one at a time. Where the server has the XFixes extension it also counts the changes of the
// selection's owner, so that callers can tell when the clipboard cannot have changed.
class SelectionClient {
  public:
    // Quiet time after which a conversion gives up, and the longest a conversion may take.
    static constexpr std::chrono::milliseconds read_silence{1000};
    static constexpr std::chrono::milliseconds read_total{10000};
    // Quiet time after which an outgoing incremental transfer is dropped.
    static constexpr std::chrono::milliseconds send_silence{5000};

    // `display_name` empty: $DISPLAY.
    static std::expected<std::unique_ptr<SelectionClient>, SelectionError> open(
        const std::string& display_name);

    ~SelectionClient();
    SelectionClient(const SelectionClient&) = delete;
    SelectionClient& operator=(const SelectionClient&) = delete;

    // An atom interned when the client opened (the names in the .cpp's table); None for others.
    Atom atom(std::string_view name) const;

    // Converts CLIPBOARD to `target`; fails with too_large above `limit` bytes.
    std::expected<SelectionValue, SelectionError> convert(Atom target, std::size_t limit);
    // The targets the current owner offers.
    std::expected<std::vector<Atom>, SelectionError> targets();
    // Takes CLIPBOARD and serves `offer` from now on.
    std::expected<void, SelectionError> own(std::vector<OfferedTarget> offer);

    // How many times CLIPBOARD has been given a new owner (any SetSelectionOwner, by any client,
    // also one that keeps the same owner) or lost its owner since the client opened, counting
    // every change whose notification has reached the client; none when the server cannot report
    // it (no XFixes), when the connection is lost, or while a notification may be on its way to
    // the count (unread on the connection, or being read). Content converted after reading the
    // count stays current until the count changes: an owner that changes its data takes the
    // selection again. Costs no round trip.
    std::optional<std::uint64_t> owner_changes() const;

  private:
    using Clock = std::chrono::steady_clock;
    using Reply = std::expected<SelectionValue, SelectionError>;

    struct Request {
        bool is_own = false;
        Atom target = None;
        std::size_t limit = 0;
        std::vector<OfferedTarget> offer;
        std::promise<Reply> reply;
    };
    struct ActiveRead {
        Atom target = None;
        Atom property = None;
        std::size_t limit = 0;
        bool incremental = false;
        SelectionValue value;
        Clock::time_point quiet_until;
        Clock::time_point give_up_at;
        std::promise<Reply> reply;
    };
    struct ActiveOwn {
        std::vector<OfferedTarget> offer;
        Clock::time_point give_up_at;
        std::promise<Reply> reply;
    };
    struct Owned {
        std::vector<OfferedTarget> offer;
        Time since = CurrentTime;
    };
    struct Outgoing {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        std::shared_ptr<const std::string> bytes;
        std::size_t offset = 0;
        Clock::time_point quiet_until;
    };

    explicit SelectionClient(int wake_fd);
    void thread_main(const std::string& display_name, std::promise<bool>& ready);
    void set_up();

    Reply submit(Request request);
    void wake();
    void run();
    bool take_request(std::optional<Request>& request);
    void start(Request request);
    void dispatch(XEvent& event);
    void dispatch_pending();
    void expire(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;
    void fail_all(SelectionError::Kind kind, const char* what);

    void serve(const XSelectionRequestEvent& request);
    bool serve_target(const XSelectionRequestEvent& request, Atom property);
    void send_next_chunk(Outgoing& transfer);
    void forget_requestor_if_idle(Window requestor);
    void on_selection_notify(const XSelectionEvent& event);
    void on_read_chunk();
    void complete_own(Time time);
    // Reads and deletes `property` of our window; nothing on failure (the reply is sent).
    bool fetch(Atom property, std::size_t room, SelectionValue& out);
    void finish_read(Reply reply);

    Display* display_ = nullptr;
    Window window_ = None;
    int wake_fd_;
    int connection_fd_ = -1;
    // Set while the event thread is between two waits, so possibly reading or dispatching events.
    std::atomic<bool> active_{true};
    std::atomic<bool> broken_{false};
    std::vector<std::pair<std::string, Atom>> atoms_;
    Atom clipboard_ = None;
    Atom targets_atom_ = None;
    Atom timestamp_atom_ = None;
    Atom incr_ = None;
    Atom stamp_property_ = None;
    int xfixes_event_base_ = 0;
    bool watches_owner_ = false;  // set before the thread reports that it is ready
    std::atomic<std::uint64_t> owner_changes_{0};
    std::vector<Atom> read_properties_;
    std::size_t next_read_property_ = 0;
    std::size_t chunk_size_ = 0;

    std::mutex call_mutex_;  // one caller at a time
    std::mutex mutex_;       // guards stopping_ and request_
    bool stopping_ = false;
    std::optional<Request> request_;

    // Owned by the event thread.
    std::optional<ActiveRead> read_;
    std::optional<ActiveOwn> own_;
    std::optional<Owned> owned_;
    std::vector<Outgoing> outgoing_;

    std::thread thread_;
};

}  // namespace qm::x11
