#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/pool.hpp"

namespace qm::rt {

// Runs jobs on a pool one after another, in the order they were posted: for a sequence of
// operations on one resource (a file) that must neither overlap nor overtake each other. A job
// that throws ends alone; the next one still runs.
class SerialQueue {
  public:
    explicit SerialQueue(Pool& pool);

    // Returns at once. A job posted while the pool shuts down may never run: it is destroyed
    // unrun with the queue's last owner.
    void post(std::move_only_function<void()> job);

  private:
    struct State {
        std::mutex mutex;
        std::deque<std::move_only_function<void()>> jobs;
        bool draining = false;  // a job of the pool is running the queue
    };
    static void drain(State& state);

    Pool& pool_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qm::rt
