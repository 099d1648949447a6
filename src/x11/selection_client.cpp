/*
 * Reads, and takes ownership of, the X11 CLIPBOARD selection on one event thread per client, which
 * makes the Xlib calls on that client's connection. Callers block in submit, which puts one
 * request into a slot and wakes the thread; the thread starts it, and the matching server event, a
 * deadline or a lost connection fulfils the promise the caller waits on. Once ownership is won,
 * the same thread serves other programs from the offered bytes, in chunks when they are large. The
 * slot and the stop flag are shared under a mutex, while the owner-change count, the active flag
 * and the broken flag are atomics.
 */
#include "x11/selection_client.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "x11/error_traps.hpp"

namespace qm::x11 {
namespace {

// Every atom the client uses, interned in one round trip when it opens. The read properties
// rotate so that a late answer to a conversion that timed out is not taken for the next one.
constexpr std::array<const char*, 22> atom_names = {
    "CLIPBOARD",
    "TARGETS",
    "TIMESTAMP",
    "MULTIPLE",
    "INCR",
    "ATOM",
    "INTEGER",
    "UTF8_STRING",
    "STRING",
    "text/plain;charset=utf-8",
    "image/png",
    "image/tiff",
    "image/bmp",
    "image/jpeg",
    "_QUILLMARCH_STAMP",
    "_QUILLMARCH_SELECTION_0",
    "_QUILLMARCH_SELECTION_1",
    "_QUILLMARCH_SELECTION_2",
    "_QUILLMARCH_SELECTION_3",
    "_QUILLMARCH_SELECTION_4",
    "_QUILLMARCH_SELECTION_5",
    "_QUILLMARCH_SELECTION_6",
};
// set_up recognises the properties that reads rotate through by this prefix, so adding a name with
// it to the table lengthens the rotation without further change.
constexpr std::string_view read_property_prefix = "_QUILLMARCH_SELECTION_";
// The event thread's own name: threads inherit their creator's name, and the capture thread, which
// opens the pasteboard, must be the only one called after capture.
constexpr const char* event_thread_name = "quillmarch-x11";
// In bytes as fetch packs them, four to an atom, so a target list may hold up to 16384 atoms.
constexpr std::size_t targets_limit = 64 * 1024;

SelectionError error(SelectionError::Kind kind, std::string what) {
    return SelectionError{kind, std::move(what)};
}

}  // namespace

// Starts the event thread and waits until it has opened the display and finished set_up. On
// failure the local client is destroyed on return, which joins the thread and closes the eventfd.
std::expected<std::unique_ptr<SelectionClient>, SelectionError> SelectionClient::open(
    const std::string& display_name) {
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        return std::unexpected(error(SelectionError::Kind::no_display, std::strerror(errno)));
    }
    std::unique_ptr<SelectionClient> client(new SelectionClient(wake_fd));
    std::promise<bool> ready;
    auto opened = ready.get_future();
    // The thread gets a raw pointer, which stays valid because the destructor joins the thread
    // before the members go.
    client->thread_ =
        std::thread([raw = client.get(), display_name, ready = std::move(ready)]() mutable {
            raw->thread_main(display_name, ready);
        });
    // The promise also publishes what set_up wrote: after this returns, the atom table, the
    // connection's descriptor and the owner-watching flag can be read from the caller's thread
    // without a lock.
    if (!opened.get()) {
        return std::unexpected(error(SelectionError::Kind::no_display, "cannot open the display"));
    }
    return client;
}

SelectionClient::SelectionClient(int wake_fd) : wake_fd_(wake_fd) {}

// Sets the flag before the wake, so that the thread finds it when poll returns. The eventfd is
// closed only after the join, because the thread polls and reads it until it ends.
SelectionClient::~SelectionClient() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(wake_fd_);
}

// Body of the event thread: opens the connection, reports the outcome through `ready` exactly
// once, runs the loop until the client stops, then closes the connection on this same thread.
void SelectionClient::thread_main(const std::string& display_name, std::promise<bool>& ready) {
    // Writing to a connection whose server has gone raises SIGPIPE; on this thread it stays
    // blocked, so the write fails with EPIPE and Xlib reports the connection as lost.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    pthread_setname_np(pthread_self(), event_thread_name);

    display_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display_ == nullptr) {
        ready.set_value(false);
        return;
    }
    // Child processes must not inherit the connection.
    const int fd = ConnectionNumber(display_);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    connection_fd_ = fd;
    // Comes before set_up, so that a protocol error or a loss during set-up already reaches the
    // trap instead of the handlers that end the process.
    register_connection(display_, &broken_);
    set_up();
    ready.set_value(true);

    run();

    // A lost connection takes no more requests, so the window is destroyed only while the
    // connection stands.
    if (!broken_.load(std::memory_order_acquire)) {
        XDestroyWindow(display_, window_);
    }
    close_connection(display_, broken_);
}

// Prepares everything the loop relies on: the atoms, the chunk size, the window that receives
// properties and owns the selection, and the watch on the clipboard's owner.
void SelectionClient::set_up() {
    std::array<char*, atom_names.size()> names{};
    for (std::size_t i = 0; i < atom_names.size(); ++i) {
        names[i] = const_cast<char*>(atom_names[i]);
    }
    std::array<Atom, atom_names.size()> atoms{};
    // False makes the server create the names it does not know yet, so that each gets a real atom.
    XInternAtoms(display_, names.data(), static_cast<int>(names.size()), False, atoms.data());
    for (std::size_t i = 0; i < atom_names.size(); ++i) {
        atoms_.emplace_back(atom_names[i], atoms[i]);
        if (std::string_view(atom_names[i]).starts_with(read_property_prefix)) {
            read_properties_.push_back(atoms[i]);
        }
    }
    clipboard_ = atom("CLIPBOARD");
    targets_atom_ = atom("TARGETS");
    timestamp_atom_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    stamp_property_ = atom("_QUILLMARCH_STAMP");

    // Data above the core request size goes out in INCR chunks of about that size.
    const long max_request_bytes = XMaxRequestSize(display_) * 4;
    // XMaxRequestSize counts four-byte units, and 1024 bytes are left for the request's own
    // header. With a maximum of 65535 units that gives 262140 - 1024 = 261116 bytes; the result is
    // at least 4096.
    chunk_size_ = static_cast<std::size_t>(std::max(max_request_bytes - 1024, 4096L));

    XSetWindowAttributes attributes{};
    // Property events on our own window drive two things: the timestamp for taking ownership and
    // the arrival of chunks in an incremental read.
    attributes.event_mask = PropertyChangeMask;
    // The window is not mapped; it serves as an address for selections and properties. An
    // InputOnly window must have depth 0 and border width 0, and can still carry properties.
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);

    // Selected before the first conversion, so that every owner change after it is reported.
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XFixesQueryExtension(display_, &xfixes_event_base_, &error_base) != False &&
        XFixesQueryVersion(display_, &major, &minor) != 0 && major >= 1) {
        XFixesSelectSelectionInput(display_, window_, clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        // Stays unset where XFixes is missing; owner_changes then answers nothing, and callers
        // cannot tell from it whether an earlier read still holds.
        watches_owner_ = true;
    }
    XFlush(display_);
}

// Looks the name up in the table filled by set_up, without asking the server. A name that is not
// in atom_names gives None, so a new target has to be added there first.
Atom SelectionClient::atom(std::string_view name) const {
    for (const auto& [known, value] : atoms_) {
        if (known == name) {
            return value;
        }
    }
    return None;
}

// The count of owner changes seen so far, or nothing when it cannot be vouched for at this moment.
// Called from other threads, so it uses poll and atomics but no Xlib.
std::optional<std::uint64_t> SelectionClient::owner_changes() const {
    if (!watches_owner_ || broken_.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    // A notification that has reached the connection is either still unread on it or with the
    // event thread, which reads only while active and counts before it stops being active. Both
    // are looked at before the count, so a count read after them includes every notification
    // that had arrived when the call began.
    pollfd connection{connection_fd_, POLLIN, 0};
    // The order matters: were the active flag read first, the thread could wake just after, take a
    // notification off the connection and not have counted it yet, while the poll here already
    // finds nothing unread. A poll error also counts as not knowing.
    if (::poll(&connection, 1, 0) != 0 || active_.load()) {
        return std::nullopt;
    }
    return owner_changes_.load(std::memory_order_acquire);
}

// Blocks until the owner's data has arrived whole or the read has failed; `limit` is the largest
// number of bytes accepted.
std::expected<SelectionValue, SelectionError> SelectionClient::convert(Atom target,
                                                                       std::size_t limit) {
    Request request;
    request.target = target;
    request.limit = limit;
    return submit(std::move(request));
}

std::expected<std::vector<Atom>, SelectionError> SelectionClient::targets() {
    auto value = convert(targets_atom_, targets_limit);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    // fetch reports a property that does not exist as format 8, so that case ends here too.
    if (value->format != 32) {
        return std::unexpected(error(SelectionError::Kind::bad_reply, "TARGETS is not a list"));
    }
    // fetch packs each 32-bit item into four bytes, whatever the size of long, so 12 bytes make
    // three atoms.
    std::vector<Atom> list(value->bytes.size() / 4);
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::uint32_t item = 0;
        std::memcpy(&item, value->bytes.data() + i * 4, 4);
        list[i] = item;
    }
    return list;
}

// Returns once the server has confirmed the ownership. The value in a successful reply is empty;
// only success or failure counts.
std::expected<void, SelectionError> SelectionClient::own(std::vector<OfferedTarget> offer) {
    Request request;
    request.is_own = true;
    request.offer = std::move(offer);
    auto reply = submit(std::move(request));
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    return {};
}

// Hands one request to the event thread and waits for its answer. The wait ends because run
// answers a request by its event, its deadline, the loss of the connection or the closing of the
// client.
SelectionClient::Reply SelectionClient::submit(Request request) {
    // Held until the answer is there, so one request is under way at a time and the single slot,
    // read_ and own_ are not overwritten by a second caller.
    const std::lock_guard call(call_mutex_);
    auto reply = request.reply.get_future();
    {
        const std::lock_guard lock(mutex_);
        // Checked under the same lock that guards the slot: a request stored before the flag was
        // set is answered by the end of run, and a later one is refused here, so none is left
        // waiting.
        if (stopping_) {
            return std::unexpected(error(SelectionError::Kind::closed, "the client is closing"));
        }
        request_ = std::move(request);
    }
    wake();
    return reply.get();
}

void SelectionClient::wake() {
    const std::uint64_t one = 1;
    // A full counter still wakes the thread, so a failed write loses nothing.
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

// Moves the waiting request out, if there is one; false means the client is stopping, and a
// request still in the slot is then left for the end of run.
bool SelectionClient::take_request(std::optional<Request>& request) {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
        return false;
    }
    request = std::move(request_);
    // Moving from an optional leaves it engaged, so without this the next pass would start an
    // emptied request.
    request_.reset();
    return true;
}

// Each pass takes a request, expires what is overdue, handles the events and sleeps until the
// connection, a wake-up or the next deadline. After a loss it keeps running, so that later
// requests get an error instead of waiting.
void SelectionClient::run() {
    bool lost_reported = false;
    while (true) {
        // Set before the pass reads any event and cleared just before poll; owner_changes relies
        // on that span covering both the reading and the counting.
        active_.store(true);
        std::optional<Request> request;
        if (!take_request(request)) {
            break;
        }
        const bool broken = broken_.load(std::memory_order_acquire);
        if (request) {
            if (broken) {
                request->reply.set_value(std::unexpected(
                    error(SelectionError::Kind::lost, "the display connection is lost")));
            } else {
                start(std::move(*request));
            }
        }
        if (!broken) {
            // Runs before the dispatch, so that the event-mask changes it requests are flushed by
            // the XPending that follows.
            expire(Clock::now());
            // XPending flushes our requests and moves what the server sent into Xlib's queue; it
            // is the last Xlib call before poll, so nothing already read waits unseen in the queue
            // while poll sleeps. (XFlush would read events too, so it must not come after it.)
            dispatch_pending();
        }
        // Catches a loss noticed during this pass as well, which answers a request that was
        // started only moments ago. Requests taken in later passes are refused at the top.
        if (broken_.load(std::memory_order_acquire) && !lost_reported) {
            fail_all(SelectionError::Kind::lost, "the display connection is lost");
            lost_reported = true;
        }

        // For poll, -1 means to sleep until a descriptor is ready, which is right when nothing has
        // a deadline.
        int timeout_ms = -1;
        if (const auto deadline = next_deadline()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline. An
            // overdue deadline becomes 0, as a negative value would mean no limit; one further
            // than a minute away only costs an extra pass.
            timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        std::array<pollfd, 2> fds{};
        fds[0] = {wake_fd_, POLLIN, 0};
        fds[1] = {ConnectionNumber(display_), POLLIN, 0};
        // A dead connection's descriptor would report itself ready at once each time, so only the
        // wake-up descriptor is watched after a loss.
        const nfds_t count = broken_.load(std::memory_order_acquire) ? 1 : 2;
        active_.store(false);
        const int ready = ::poll(fds.data(), count, timeout_ms);
        // One read resets the counter however many wake-ups came. A wake-up during the pass stays
        // in the counter and makes this poll return at once, so no request is overlooked.
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            std::uint64_t counter = 0;
            [[maybe_unused]] const auto got = ::read(wake_fd_, &counter, sizeof counter);
        }
    }
    fail_all(SelectionError::Kind::closed, "the client is closing");
    {
        const std::lock_guard lock(mutex_);
        // A request can have been stored just before the stop flag was set, in which case
        // take_request left it here and its caller is still waiting.
        if (request_) {
            request_->reply.set_value(
                std::unexpected(error(SelectionError::Kind::closed, "the client is closing")));
            request_.reset();
        }
    }
}

void SelectionClient::dispatch_pending() {
    while (!broken_.load(std::memory_order_acquire) && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
}

// Answers the read and the ownership request under way and drops the offer and all transfers. It
// makes no Xlib call, so it also works on a lost connection.
void SelectionClient::fail_all(SelectionError::Kind kind, const char* what) {
    if (read_) {
        finish_read(std::unexpected(error(kind, what)));
    }
    if (own_) {
        own_->reply.set_value(std::unexpected(error(kind, what)));
        own_.reset();
    }
    owned_.reset();
    outgoing_.clear();
}

// Sends the first step of a request and records it as read_ or own_; the events in dispatch carry
// it on. The sending itself waits for the flush in dispatch_pending.
void SelectionClient::start(Request request) {
    const auto now = Clock::now();
    if (request.is_own) {
        // A server timestamp for the ownership: the time of a zero-length append to our window.
        static const unsigned char nothing = 0;
        XChangeProperty(display_, window_, stamp_property_, XA_INTEGER, 8, PropModeAppend, &nothing,
                        0);
        // complete_own continues when the property event brings the time; until then only this
        // deadline ends the wait.
        own_ = ActiveOwn{std::move(request.offer), now + read_silence, std::move(request.reply)};
        return;
    }
    const Atom property = read_properties_[next_read_property_];
    next_read_property_ = (next_read_property_ + 1) % read_properties_.size();
    // Removes what a late answer to an earlier conversion may have left in this property since its
    // last turn.
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, clipboard_, request.target, property, window_, CurrentTime);
    read_.emplace();
    read_->target = request.target;
    read_->property = property;
    read_->limit = request.limit;
    // The first deadline is pushed back with every chunk that arrives, the second stays fixed, so
    // an owner that keeps trickling data cannot hold the caller for ever.
    read_->quiet_until = now + read_silence;
    read_->give_up_at = now + read_total;
    read_->reply = std::move(request.reply);
}

void SelectionClient::dispatch(XEvent& event) {
    // The event base means something only when the extension was found, hence the flag is tested
    // first.
    if (watches_owner_ && event.type == xfixes_event_base_ + XFixesSelectionNotify) {
        const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (change.selection == clipboard_) {
            owner_changes_.fetch_add(1, std::memory_order_acq_rel);
        }
        return;
    }
    switch (event.type) {
        case SelectionRequest:
            serve(event.xselectionrequest);
            break;
        case SelectionClear: {
            const auto& clear = event.xselectionclear;
            // A clear dated before our ownership began concerns an earlier one and must not drop
            // the present offer.
            if (clear.window == window_ && clear.selection == clipboard_ && owned_ &&
                (clear.time == CurrentTime || clear.time >= owned_->since)) {
                owned_.reset();
            }
            break;
        }
        case SelectionNotify:
            on_selection_notify(event.xselection);
            break;
        case PropertyNotify: {
            const auto& change = event.xproperty;
            // A direct answer also sets the read property, but before its SelectionNotify; the
            // read is not yet incremental then, so that event is passed over and the notification
            // fetches the data.
            if (change.window == window_ && change.state == PropertyNewValue) {
                if (own_ && change.atom == stamp_property_) {
                    complete_own(change.time);
                } else if (read_ && read_->incremental && change.atom == read_->property) {
                    on_read_chunk();
                }
            }
            // A requestor deletes the property to ask for the next chunk. This is checked apart
            // from the branch above because the requestor can be our own window, when the client
            // reads what it offers itself.
            if (change.state == PropertyDelete) {
                for (auto& transfer : outgoing_) {
                    if (transfer.requestor == change.window && transfer.property == change.atom) {
                        send_next_chunk(transfer);
                        break;
                    }
                }
                // send_next_chunk marks a finished transfer by null bytes; it is erased here,
                // after the loop, so that the loop does not walk a vector that changes under it.
                std::erase_if(outgoing_,
                              [](const Outgoing& transfer) { return transfer.bytes == nullptr; });
                forget_requestor_if_idle(change.window);
            }
            break;
        }
        default:
            break;
    }
}

// Second half of taking ownership, once the server's time is known. That time becomes the start of
// the ownership, against which later requests and clears are compared.
void SelectionClient::complete_own(Time time) {
    auto own = std::move(*own_);
    own_.reset();
    XSetSelectionOwner(display_, clipboard_, window_, time);
    // Counted at once, before the caller learns that the write is done: a read that the caller
    // makes next must not be answered from before it. (The server's notification of the same
    // change follows and counts again, which costs one more read.)
    if (watches_owner_) {
        owner_changes_.fetch_add(1, std::memory_order_acq_rel);
    }
    // XSetSelectionOwner gives no result and the server ignores it when its time is older than the
    // last change, so the owner is asked for.
    if (XGetSelectionOwner(display_, clipboard_) != window_) {
        own.reply.set_value(
            std::unexpected(error(SelectionError::Kind::refused, "the server kept another owner")));
        return;
    }
    owned_ = Owned{std::move(own.offer), time};
    own.reply.set_value(SelectionValue{});
}

// Answers another program's request for the clipboard. The property is written before the
// notification is sent, since the requestor reads it on being notified; a reply whose property is
// still None tells it that the request is refused.
void SelectionClient::serve(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Clients before ICCCM 2 name no property; the target then serves as one.
    const Atom property = request.property == None ? request.target : request.property;
    // A request dated before our ownership began was meant for the previous owner, so it is
    // refused.
    const bool current = owned_ && request.owner == window_ && request.selection == clipboard_ &&
                         (request.time == CurrentTime || request.time >= owned_->since);
    if (current && serve_target(request, property)) {
        reply.xselection.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
}

// Writes the answer into the requestor's property and returns true, or returns false for a target
// that is not offered. Requires owned_, which serve has checked.
bool SelectionClient::serve_target(const XSelectionRequestEvent& request, Atom property) {
    if (request.target == targets_atom_) {
        // Xlib takes 32-bit items as an array of long, even where long has 64 bits.
        std::vector<long> list = {static_cast<long>(targets_atom_),
                                  static_cast<long>(timestamp_atom_)};
        for (const auto& offered : owned_->offer) {
            list.push_back(static_cast<long>(offered.target));
        }
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        return true;
    }
    if (request.target == timestamp_atom_) {
        const long since = static_cast<long>(owned_->since);
        XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&since), 1);
        return true;
    }
    const auto offered =
        std::find_if(owned_->offer.begin(), owned_->offer.end(),
                     [&](const OfferedTarget& item) { return item.target == request.target; });
    if (offered == owned_->offer.end()) {
        return false;
    }
    const std::string& bytes = *offered->bytes;
    if (bytes.size() <= chunk_size_) {
        XChangeProperty(display_, request.requestor, property, offered->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        return true;
    }
    // Too large for one request: announce INCR, then send a chunk each time the requestor
    // deletes the property, and a zero-length chunk at the end.
    std::erase_if(outgoing_, [&](const Outgoing& transfer) {
        // A repeated request starts over. A leftover transfer with the same window and property
        // would be found first on each delete and send its old chunks.
        return transfer.requestor == request.requestor && transfer.property == property;
    });
    // Without this the server would not report the requestor's deletes. It precedes the
    // announcement, so the first delete cannot slip by. Our own window has the mask already, from
    // its creation.
    if (request.requestor != window_) {
        XSelectInput(display_, request.requestor, PropertyChangeMask);
    }
    // The property carries 32 bits, so the announced size is capped at the largest signed value;
    // the receiver takes it as a hint.
    const long size = static_cast<long>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
    XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    // The transfer shares the bytes instead of pointing into owned_, so it can finish with the
    // same content after the ownership is lost or replaced.
    outgoing_.push_back(Outgoing{request.requestor, property, offered->type, offered->bytes, 0,
                                 Clock::now() + send_silence});
    return true;
}

// Sends the part after the offset. With chunks of 261116 bytes, 600000 bytes go out as 261116,
// 261116, 77768 and then 0, one for each delete. Data that is an exact multiple of the chunk size
// also ends with the empty one.
void SelectionClient::send_next_chunk(Outgoing& transfer) {
    const std::string& bytes = *transfer.bytes;
    const std::size_t count = std::min(chunk_size_, bytes.size() - transfer.offset);
    XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data() + transfer.offset),
                    static_cast<int>(count));
    transfer.offset += count;
    transfer.quiet_until = Clock::now() + send_silence;
    if (count == 0) {
        // The zero-length chunk ends the transfer.
        transfer.bytes.reset();
    }
}

// Stops listening to a window once its last transfer is gone; a window can have several under way
// on different properties.
void SelectionClient::forget_requestor_if_idle(Window requestor) {
    // Clearing the mask of our own window would cut off the events that reads and ownership
    // requests wait for.
    if (requestor == window_) {
        return;
    }
    const bool busy = std::any_of(outgoing_.begin(), outgoing_.end(),
                                  [&](const Outgoing& t) { return t.requestor == requestor; });
    if (!busy) {
        XSelectInput(display_, requestor, NoEventMask);
    }
}

// Takes the owner's answer to a conversion: a refusal, the whole data, or the announcement of an
// incremental transfer. Answers that do not fit the current read are dropped.
void SelectionClient::on_selection_notify(const XSelectionEvent& event) {
    if (!read_ || read_->incremental || event.requestor != window_ ||
        event.selection != clipboard_ || event.target != read_->target) {
        return;
    }
    if (event.property == None) {
        finish_read(std::unexpected(
            error(SelectionError::Kind::refused, "the clipboard has no data of that type")));
        return;
    }
    // A late answer to a read that timed out names that read's property, so the current read goes
    // on waiting for its own.
    if (event.property != read_->property) {
        return;
    }
    SelectionValue value;
    // When fetch returns false it has already answered the read and emptied read_, which must not
    // be touched after that.
    if (!fetch(read_->property, read_->limit, value)) {
        return;
    }
    if (value.type == incr_) {
        // The owner sends the data in chunks; deleting the property (done by fetch) starts it.
        read_->incremental = true;
        read_->value.format = 8;
        // The announced size only saves reallocations. The reserve is capped at the limit, so an
        // exaggerated figure does not claim more memory than the read may use.
        if (value.bytes.size() >= 4) {
            std::uint32_t announced = 0;
            std::memcpy(&announced, value.bytes.data(), 4);
            read_->value.bytes.reserve(std::min<std::size_t>(announced, read_->limit));
        }
        read_->quiet_until = Clock::now() + read_silence;
        return;
    }
    finish_read(std::move(value));
}

// Adds one chunk to an incremental read. Fetching deletes the property, which asks the owner for
// the next one; an empty chunk ends the read.
void SelectionClient::on_read_chunk() {
    SelectionValue chunk;
    // The room shrinks with each chunk, so the limit holds for the sum. At zero room the closing
    // empty chunk still passes.
    if (!fetch(read_->property, read_->limit - read_->value.bytes.size(), chunk)) {
        return;
    }
    if (chunk.bytes.empty()) {
        finish_read(std::move(read_->value));
        return;
    }
    // The announcement's type was INCR; the type and format of the data come with its first chunk.
    if (read_->value.bytes.empty()) {
        read_->value.type = chunk.type;
        read_->value.format = chunk.format;
    }
    read_->value.bytes.append(chunk.bytes);
    read_->quiet_until = Clock::now() + read_silence;
}

// Reads and deletes a property of our window, packing its items without padding. On false it has
// finished the current read with an error, so it may be called only while read_ is set.
bool SelectionClient::fetch(Atom property, std::size_t room, SelectionValue& out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Lengths are counted in 32-bit units; one more than the room tells "too large" apart.
    const long units = static_cast<long>(room / 4 + 1);
    // The True asks for deletion, which the server carries out only when nothing of the property
    // is left unread.
    const int status = XGetWindowProperty(display_, window_, property, 0, units, True,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
    if (status != Success) {
        finish_read(std::unexpected(
            error(SelectionError::Kind::bad_reply, "the selection property cannot be read")));
        return false;
    }
    const std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    std::string bytes;
    if (format == 8) {
        bytes.assign(reinterpret_cast<const char*>(data), items);
    } else if (format == 16) {
        // Xlib hands 16-bit items over as shorts.
        for (unsigned long i = 0; i < items; ++i) {
            const auto item = static_cast<std::uint16_t>(reinterpret_cast<const short*>(data)[i]);
            bytes.append(reinterpret_cast<const char*>(&item), 2);
        }
    } else if (format == 32) {
        // Xlib hands 32-bit items over as longs.
        for (unsigned long i = 0; i < items; ++i) {
            // Narrowed to 32 bits, so that the bytes have the same layout whether long has 32 or
            // 64 bits.
            const auto item = static_cast<std::uint32_t>(reinterpret_cast<const long*>(data)[i]);
            bytes.append(reinterpret_cast<const char*>(&item), 4);
        }
    } else if (type != None) {
        finish_read(std::unexpected(
            error(SelectionError::Kind::bad_reply, "the selection property has no format")));
        return false;
    }
    // Both tests are needed as whole units are requested: with a room of 10 bytes, three units
    // fetch 12, so 11 bytes arrive with nothing left over and only the size shows the excess. With
    // 13 bytes, one is left over.
    if (after > 0 || bytes.size() > room) {
        // A property that was read only in part has not been deleted by the server, so it is
        // removed here.
        XDeleteProperty(display_, window_, property);
        finish_read(std::unexpected(
            error(SelectionError::Kind::too_large, "the clipboard data exceeds the limit")));
        return false;
    }
    out.type = type;
    // A property that does not exist has format 0 and passes as an empty byte string.
    out.format = format == 0 ? 8 : format;
    out.bytes = std::move(bytes);
    return true;
}

// Ends the current read with a value or an error. Requires read_, and leaves it empty, so callers
// return without using it again.
void SelectionClient::finish_read(Reply reply) {
    auto read = std::move(*read_);
    read_.reset();
    read.reply.set_value(std::move(reply));
}

// Fails what has waited too long: the read, the ownership request and transfers whose requestor
// stopped deleting the property.
void SelectionClient::expire(Clock::time_point now) {
    if (read_ && (now >= read_->quiet_until || now >= read_->give_up_at)) {
        // Each deadline has its own failure. The thread wakes for the earlier one, so the total
        // time names the failure only when it has come first or the thread was held up past it.
        finish_read(std::unexpected(
            now >= read_->give_up_at
                ? error(SelectionError::Kind::overran, "the clipboard owner takes too long")
                : error(SelectionError::Kind::silent, "the clipboard owner does not answer")));
    }
    if (own_ && now >= own_->give_up_at) {
        own_->reply.set_value(
            std::unexpected(error(SelectionError::Kind::silent, "the server does not answer")));
        own_.reset();
    }
    // The windows are collected first and handled after the erase, since forget_requestor_if_idle
    // would otherwise still find the expired transfer and take the window for busy.
    std::vector<Window> dropped;
    std::erase_if(outgoing_, [&](const Outgoing& transfer) {
        if (now < transfer.quiet_until) {
            return false;
        }
        dropped.push_back(transfer.requestor);
        return true;
    });
    for (const Window requestor : dropped) {
        forget_requestor_if_idle(requestor);
    }
}

// The earliest of the deadlines that expire tests, so a wake-up at that time finds something to
// end; nothing when no work is waiting.
std::optional<SelectionClient::Clock::time_point> SelectionClient::next_deadline() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point at) {
        if (!next || at < *next) {
            next = at;
        }
    };
    if (read_) {
        consider(std::min(read_->quiet_until, read_->give_up_at));
    }
    if (own_) {
        consider(own_->give_up_at);
    }
    for (const auto& transfer : outgoing_) {
        consider(transfer.quiet_until);
    }
    return next;
}

}  // namespace qm::x11
