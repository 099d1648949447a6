#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>  // std::move_only_function
#include <memory>

#include "runtime/fifo_semaphore.hpp"

namespace qm::shell {

// How many calls of the page the bridge serves at once. A call takes a slot when it arrives and
// keeps it until WebKit has read its answer (or dropped the request) and the page's process has
// taken in what WebKit read (when_page_has_taken); the calls that find every slot taken wait, in
// arrival order, and take no memory of the shell's but their request's. So no more answers are
// built, held or queued for the page at once than there are slots, whatever the page sends.
inline constexpr std::size_t bridge_call_slots = 4;

class CallSlot;

// The bridge's slots. Once the bridge is idle after calls had to wait for a slot (a storm of
// calls), `after_crowd` is called, on the thread that let go of the last slot: the thousands of
// small blocks of the waiting requests were freed all over the heap, and the C library keeps
// them resident unless told to give them back.
class CallSlots : public std::enable_shared_from_this<CallSlots> {
  public:
    explicit CallSlots(std::move_only_function<void()> after_crowd);
    CallSlots(const CallSlots&) = delete;
    CallSlots& operator=(const CallSlots&) = delete;

    // Calls `then` with a slot once one is free, in arrival order: at once, or on the thread that
    // lets go of an earlier call's slot, inside that release. `then` hands the call on and
    // returns.
    void take(std::move_only_function<void(CallSlot)> then);

    // Test hook: how many calls hold or wait for a slot right now.
    std::uint64_t contenders() { return semaphore_.contenders(); }

  private:
    friend class CallSlot;
    void let_go(rt::FifoSemaphore::Permit& permit);

    rt::FifoSemaphore semaphore_{bridge_call_slots};
    std::atomic<bool> crowded_ = false;  // a call has waited since the bridge was last idle
    std::move_only_function<void()> after_crowd_;
};

// One call's slot, let go of when it is destroyed. Keeps the slots alive: WebKit may drop the last
// answer after the shell.
class CallSlot {
  public:
    CallSlot() = default;
    CallSlot(CallSlot&&) noexcept = default;
    CallSlot& operator=(CallSlot&& other) noexcept;
    ~CallSlot();

    explicit operator bool() const { return static_cast<bool>(permit_); }

  private:
    friend class CallSlots;
    CallSlot(std::shared_ptr<CallSlots> slots, rt::FifoSemaphore::Permit permit)
        : slots_(std::move(slots)), permit_(std::move(permit)) {}

    std::shared_ptr<CallSlots> slots_;  // outlives the permit
    rt::FifoSemaphore::Permit permit_;
};

}  // namespace qm::shell
