#pragma once

#include <cstddef>
#include <functional>  // std::move_only_function
#include <memory>

#include "runtime/fifo_semaphore.hpp"

namespace qm::shell {

// How many calls of the page the bridge serves at once. A call takes a slot when it arrives and
// keeps it until WebKit has read its answer (or dropped the request); the calls that find every
// slot taken wait, in arrival order, and take no memory of the shell's but their request's. So no
// more answers are built or held at once than there are slots, whatever the page sends.
inline constexpr std::size_t bridge_call_slots = 4;

// One call's slot. Keeps the slots alive: WebKit may drop the last answer after the shell.
class CallSlot {
  public:
    CallSlot() = default;
    CallSlot(std::shared_ptr<rt::FifoSemaphore> slots, rt::FifoSemaphore::Permit permit)
        : slots_(std::move(slots)), permit_(std::move(permit)) {}

    explicit operator bool() const { return static_cast<bool>(permit_); }

  private:
    std::shared_ptr<rt::FifoSemaphore> slots_;  // outlives the permit
    rt::FifoSemaphore::Permit permit_;
};

// Calls `then` with a slot of `slots` once one is free, in arrival order: at once, or on the
// thread that lets go of an earlier call's slot, inside that release. `then` hands the call on and
// returns.
void take_call_slot(const std::shared_ptr<rt::FifoSemaphore>& slots,
                    std::move_only_function<void(CallSlot)> then);

}  // namespace qm::shell
