#include "shell/web/call_slots.hpp"

namespace qm::shell {

void take_call_slot(const std::shared_ptr<rt::FifoSemaphore>& slots,
                    std::move_only_function<void(CallSlot)> then) {
    // A waiter keeps no owning reference: the slots would otherwise own what waits in them. It is
    // called only from within the semaphore, which then lives.
    slots->acquire([slots = std::weak_ptr(slots),
                    then = std::move(then)](rt::FifoSemaphore::Permit permit) mutable {
        then(CallSlot(slots.lock(), std::move(permit)));
    });
}

}  // namespace qm::shell
