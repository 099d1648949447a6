#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>  // std::move_only_function
#include <memory>
#include <mutex>
#include <string>

#include "shell/glib/main_thread.hpp"

namespace qm::shell {

// What the bridge lets the page have at once.
struct CallBounds {
    // Calls served at once. A call takes a slot when it arrives and keeps it until WebKit has read
    // its answer (or dropped the request) and the page's process has taken in what WebKit read;
    // so no more answers are built, held or queued for the page at once than there are slots.
    std::size_t slots = 4;
    // Calls that may wait for a slot, and the bytes of their bodies together. WebKit holds a
    // waiting call's request and body in this process; a call that would pass either bound is
    // refused at once.
    std::size_t waiting_calls = 256;
    std::size_t waiting_bytes = 64u * 1024 * 1024;
    // How long a slot waits for the page's process to take an answer in once WebKit has it. A page
    // whose thread is held (in a synchronous request, say) takes nothing in; its slots are let go
    // of after this, so that the calls behind them, the one that holds the page among them, are
    // served.
    std::chrono::milliseconds answer_taken_within = std::chrono::seconds(10);
};

// The refusal of a call that would pass the bounds on waiting calls.
std::string busy_refusal_text(const CallBounds& bounds);

class CallSlots;
struct CallLease;

// One call's slot, let go of when it is destroyed, by `let_go`, once `let_go_after` has run out,
// or when its page ends, whichever comes first. Keeps the slots alive: WebKit may drop the last
// answer after the shell.
class CallSlot {
  public:
    CallSlot() = default;
    CallSlot(CallSlot&&) noexcept = default;
    CallSlot& operator=(CallSlot&& other) noexcept;
    ~CallSlot();

    explicit operator bool() const { return static_cast<bool>(lease_); }

    void let_go();
    // The call's answer is with WebKit: the holder lets go of the slot once the page's process
    // has taken the answer in, and the slot goes after the bounds' `answer_taken_within` at the
    // latest. Main thread only.
    void answered();

  private:
    friend class CallSlots;
    CallSlot(std::shared_ptr<CallSlots> slots, std::shared_ptr<CallLease> lease)
        : slots_(std::move(slots)), lease_(std::move(lease)) {}

    std::shared_ptr<CallSlots> slots_;  // outlives the lease
    std::shared_ptr<CallLease> lease_;
};

// The bridge's slots and the calls that wait for one, in arrival order. Main thread: calls are
// taken and served there; a slot may be let go of on any thread, and the calls it lets through are
// then served on the main thread.
//
// A page that ends (reloaded, left, or its process gone: `end_page`) lets go of everything it held:
// its slots are free at once, whatever became of its calls, and its waiting calls are dropped.
//
// Once the bridge is idle after calls had to wait (a storm of calls), `after_crowd` is called: the
// thousands of small blocks of the waiting requests were freed all over the heap, and the C library
// keeps them resident unless told to give them back.
class CallSlots : public std::enable_shared_from_this<CallSlots> {
  public:
    // Hands a call its slot; it hands the call on and returns. Called with an empty slot when the
    // page that made the call ended before its turn.
    using Waiter = std::move_only_function<void(CallSlot)>;
    // The size of a call's body, read up to `room` bytes: any answer above `room` means "more".
    using BodySize = std::move_only_function<std::size_t(std::size_t room)>;

    CallSlots(CallBounds bounds, std::shared_ptr<MainThread> main_thread,
              std::move_only_function<void()> after_crowd);
    CallSlots(const CallSlots&) = delete;
    CallSlots& operator=(const CallSlots&) = delete;

    // Calls `then` with a slot at once when one is free and nobody waits. Else the call waits, if
    // the waiting calls with this one's body (`body_size`, asked only then) stay within the bounds;
    // else it is refused: false, and `then` is dropped uncalled. Main thread only.
    bool take(BodySize body_size, Waiter then);

    // The page ended: lets go of its slots and drops its waiting calls (each called with an empty
    // slot). Main thread only.
    void end_page();

    const CallBounds& bounds() const { return bounds_; }

    // Test hooks: how many calls hold or wait for a slot right now, and the bytes that wait.
    std::uint64_t contenders();
    std::size_t waiting_bytes();

  private:
    friend class CallSlot;
    using Lease = CallLease;
    struct Waiting {
        Waiter then;
        std::size_t bytes;
    };

    void let_go(Lease& lease);
    void let_go_after(const std::shared_ptr<Lease>& lease, std::chrono::milliseconds time);
    // Calls `then` with `slot`; a waiter that throws is reported and the others go on.
    static void hand(Waiter& then, CallSlot slot);
    // Gives free slots to the longest waiting calls, one after another (not nested: a call that
    // lets go of its slot at once leaves the next hand-over to this loop). Main thread only.
    void serve();

    const CallBounds bounds_;
    const std::shared_ptr<MainThread> main_thread_;
    std::move_only_function<void()> after_crowd_;

    std::mutex mutex_;
    std::uint64_t page_ = 0;  // which page's slots count: raised by end_page
    std::size_t held_ = 0;    // slots held by the present page's calls
    std::deque<Waiting> waiting_;
    std::size_t waiting_bytes_ = 0;
    bool crowded_ = false;  // a call has waited since the bridge was last idle
    bool serving_ = false;  // main thread only
};

}  // namespace qm::shell
