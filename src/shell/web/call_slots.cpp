#include "shell/web/call_slots.hpp"

#include <utility>

namespace qm::shell {

CallSlots::CallSlots(std::move_only_function<void()> after_crowd)
    : after_crowd_(std::move(after_crowd)) {}

void CallSlots::take(std::move_only_function<void(CallSlot)> then) {
    if (auto permit = semaphore_.try_acquire()) {
        then(CallSlot(shared_from_this(), std::move(*permit)));
        return;
    }
    crowded_ = true;
    // A waiter keeps no owning reference: the slots would otherwise own what waits in them. It is
    // called only from within the semaphore, which then lives.
    semaphore_.acquire([slots = weak_from_this(),
                        then = std::move(then)](rt::FifoSemaphore::Permit permit) mutable {
        then(CallSlot(slots.lock(), std::move(permit)));
    });
}

void CallSlots::let_go(rt::FifoSemaphore::Permit& permit) {
    permit.reset();
    if (semaphore_.contenders() == 0 && crowded_.exchange(false) && after_crowd_) {
        after_crowd_();
    }
}

CallSlot& CallSlot::operator=(CallSlot&& other) noexcept {
    if (this != &other) {
        if (slots_) {
            slots_->let_go(permit_);
        }
        slots_ = std::move(other.slots_);
        permit_ = std::move(other.permit_);
    }
    return *this;
}

CallSlot::~CallSlot() {
    if (slots_) {
        slots_->let_go(permit_);
    }
}

}  // namespace qm::shell
