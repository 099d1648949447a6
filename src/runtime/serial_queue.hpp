#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "runtime/pool.hpp"

namespace qm::rt {

// Runs jobs on a pool one after another, in the order they were posted: for a sequence of
// operations on one resource (a file) that must neither overlap nor overtake each other. A job
// that throws ends alone, reported as a job of its kind (see Pool); the next one still runs.
class SerialQueue {
  public:
    explicit SerialQueue(Pool& pool);

    // Returns at once. A job posted while the pool shuts down may never run: it is destroyed
    // unrun with the queue's last owner.
    void post(std::string_view kind, std::move_only_function<void()> job);

  private:
    struct Job {
        std::string_view kind;
        std::move_only_function<void()> run;
    };
    struct State {
        explicit State(std::string_view pool) : pool(pool) {}
        std::string_view pool;  // the pool's name, which outlives the queue's jobs
        std::mutex mutex;
        std::deque<Job> jobs;
        bool draining = false;  // a job of the pool is running the queue
    };
    static void drain(State& state);

    Pool& pool_;
    std::shared_ptr<State> state_;
};

}  // namespace qm::rt
