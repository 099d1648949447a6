/*
 * Runs posted jobs one at a time on a pool. The post that finds the queue idle starts a drain
 * there; later posts only append until that drain has emptied the queue.
 */
#include "runtime/serial_queue.hpp"

#include <utility>

namespace qm::rt {

SerialQueue::SerialQueue(Pool& pool) : pool_(pool), state_(std::make_shared<State>(pool.name())) {}

void SerialQueue::post(std::string_view kind, std::move_only_function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(Job{kind, std::move(job)});
        if (std::exchange(state_->draining, true)) {
            return;  // the running drain gets to it
        }
    }
    // Sharing the state keeps it alive for a drain that outlasts the queue object.
    pool_.post("serial queue", [state = state_] { drain(*state); });
}

void SerialQueue::drain(State& state) {
    while (true) {
        Job job;
        {
            std::lock_guard lock(state.mutex);
            if (state.jobs.empty()) {
                // Cleared under the lock that saw the queue empty: a concurrent post is either
                // seen here or starts a new drain.
                state.draining = false;
                return;
            }
            job = std::move(state.jobs.front());
            state.jobs.pop_front();
        }
        try {
            job.run();
        } catch (...) {
            report_job_exception(state.pool, job.kind, std::current_exception());
        }
    }
}

}  // namespace qm::rt
