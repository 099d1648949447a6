#include "runtime/serial_queue.hpp"

#include <utility>

namespace qm::rt {

SerialQueue::SerialQueue(Pool& pool) : pool_(pool) {}

void SerialQueue::post(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
        if (std::exchange(state_->draining, true)) {
            return;  // the running drain gets to it
        }
    }
    pool_.post([state = state_] { drain(*state); });
}

void SerialQueue::drain(State& state) {
    while (true) {
        std::move_only_function<void()> job;
        {
            std::lock_guard lock(state.mutex);
            if (state.jobs.empty()) {
                state.draining = false;
                return;
            }
            job = std::move(state.jobs.front());
            state.jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
        }
    }
}

}  // namespace qm::rt
