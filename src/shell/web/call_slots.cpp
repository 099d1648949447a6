#include "shell/web/call_slots.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace qm::shell {

struct CallLease {
    explicit CallLease(std::uint64_t of_page) : page(of_page) {}
    const std::uint64_t page;
    bool held = true;  // guarded by the slots' mutex, as is the timer
    guint timer = 0;   // the source that lets go of it in the end, if armed
};

namespace {

std::string mebibytes(std::size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// One line on standard error for a waiting call whose hand-over threw; the bridge's own waiters
// answer their call whatever happens, so this is a fault of the program.
void report_waiter_exception(std::exception_ptr error) {
    std::string what = "an unknown exception";
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    const std::string line =
        "Quillmarch: a call of the page that waited for a slot ended with an exception: " + what +
        "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string busy_refusal_text(const CallBounds& bounds) {
    return "Quillmarch is busy: the call was refused because " +
           std::to_string(bounds.waiting_calls) + " calls, or calls of " +
           mebibytes(bounds.waiting_bytes) + " together, already wait for an answer. Try again.";
}

CallSlots::CallSlots(CallBounds bounds, std::shared_ptr<MainThread> main_thread,
                     std::move_only_function<void()> after_crowd)
    : bounds_(bounds), main_thread_(std::move(main_thread)), after_crowd_(std::move(after_crowd)) {}

bool CallSlots::take(BodySize body_size, Waiter then) {
    std::shared_ptr<Lease> lease;
    std::size_t room = 0;
    {
        std::lock_guard lock(mutex_);
        if (held_ < bounds_.slots && waiting_.empty()) {
            ++held_;
            lease = std::make_shared<Lease>(page_);
        } else if (waiting_.size() >= bounds_.waiting_calls) {
            return false;
        } else {
            room = bounds_.waiting_bytes - waiting_bytes_;
        }
    }
    if (lease) {
        hand(then, CallSlot(shared_from_this(), std::move(lease)));
        return true;
    }
    // Measured outside the lock. Only the main thread adds waiting calls, so the room cannot
    // shrink meanwhile.
    const std::size_t bytes = body_size(room);
    if (bytes > room) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({std::move(then), bytes});
        waiting_bytes_ += bytes;
        crowded_ = true;
    }
    serve();  // a slot may have been let go of on another thread meanwhile
    return true;
}

void CallSlots::end_page() {
    std::deque<Waiting> dropped;
    {
        std::lock_guard lock(mutex_);
        ++page_;
        held_ = 0;
        dropped.swap(waiting_);
        waiting_bytes_ = 0;
    }
    for (auto& call : dropped) {
        hand(call.then, CallSlot());
    }
    serve();
}

std::uint64_t CallSlots::contenders() {
    std::lock_guard lock(mutex_);
    return held_ + waiting_.size();
}

std::size_t CallSlots::waiting_bytes() {
    std::lock_guard lock(mutex_);
    return waiting_bytes_;
}

void CallSlots::hand(Waiter& then, CallSlot slot) {
    try {
        then(std::move(slot));
    } catch (...) {
        report_waiter_exception(std::current_exception());
    }
}

void CallSlots::serve() {
    if (serving_) {
        return;  // the loop below goes on with the slot let go of
    }
    serving_ = true;
    while (true) {
        Waiting next;
        std::shared_ptr<Lease> lease;
        bool idle_after_crowd = false;
        {
            std::lock_guard lock(mutex_);
            if (!waiting_.empty() && held_ < bounds_.slots) {
                next = std::move(waiting_.front());
                waiting_.pop_front();
                waiting_bytes_ -= next.bytes;
                ++held_;
                lease = std::make_shared<Lease>(page_);
            } else if (held_ == 0 && waiting_.empty() && crowded_) {
                crowded_ = false;
                idle_after_crowd = true;
            }
        }
        if (!lease) {
            if (idle_after_crowd && after_crowd_) {
                after_crowd_();
            }
            break;
        }
        hand(next.then, CallSlot(shared_from_this(), std::move(lease)));
    }
    serving_ = false;
}

void CallSlots::let_go(Lease& lease) {
    guint timer = 0;
    {
        std::lock_guard lock(mutex_);
        if (!lease.held) {
            return;
        }
        lease.held = false;
        timer = std::exchange(lease.timer, 0);
        if (lease.page != page_) {
            return;  // its page has ended, and its slots with it
        }
        --held_;
    }
    if (timer != 0) {
        g_source_remove(timer);
    }
    if (main_thread_->is_current()) {
        serve();
        return;
    }
    main_thread_->post([slots = weak_from_this()] {
        if (auto alive = slots.lock()) {
            alive->serve();
        }
    });
}

void CallSlots::let_go_after(const std::shared_ptr<Lease>& lease, std::chrono::milliseconds time) {
    struct Deadline {
        std::weak_ptr<CallSlots> slots;
        std::weak_ptr<Lease> lease;
    };
    std::lock_guard lock(mutex_);
    if (!lease->held || lease->timer != 0) {
        return;
    }
    lease->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(time.count()),
        [](gpointer data) -> gboolean {
            const auto& deadline = *static_cast<Deadline*>(data);
            auto slots = deadline.slots.lock();
            auto lease = deadline.lease.lock();
            if (slots && lease) {
                {
                    std::lock_guard held(slots->mutex_);
                    lease->timer = 0;  // this source ends as it returns
                }
                slots->let_go(*lease);
            }
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Deadline>(weak_from_this(), lease).release(),
        [](gpointer data) { std::unique_ptr<Deadline>(static_cast<Deadline*>(data)); });
}

CallSlot& CallSlot::operator=(CallSlot&& other) noexcept {
    if (this != &other) {
        let_go();
        slots_ = std::move(other.slots_);
        lease_ = std::move(other.lease_);
    }
    return *this;
}

CallSlot::~CallSlot() {
    let_go();
}

void CallSlot::let_go() {
    if (lease_) {
        // Out of this object first: the call served next may be handed what holds it.
        const auto slots = std::move(slots_);
        const auto lease = std::move(lease_);
        slots->let_go(*lease);
    }
}

void CallSlot::answered() {
    if (lease_) {
        slots_->let_go_after(lease_, slots_->bounds().answer_taken_within);
    }
}

}  // namespace qm::shell
