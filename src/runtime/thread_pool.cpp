/*
 * Runs queued tasks on a fixed set of named threads. Enqueueing adds a task under the mutex and
 * wakes one worker, which takes the oldest task and runs it unlocked. Shutdown sets the stop flag,
 * empties the queue, wakes the workers and waits for the other threads to end.
 */
#include "runtime/thread_pool.hpp"

#include <pthread.h>

namespace qm::rt {

ThreadPool::ThreadPool(std::size_t threads, std::string name) : name_(std::move(name)) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this, i] { worker_main(i); });
    }
}

ThreadPool::~ThreadPool() {
    shutdown();
}

void ThreadPool::shutdown() {
    // Outlives the lock below, so that task destructors, which wake waiters, run without it.
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) {
            return;
        }
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    dropped.clear();  // their waiters see "did not complete"
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        } else if (thread.joinable()) {
            thread.detach();
        }
    }
    std::lock_guard lock(mutex_);
    threads_.clear();
}

bool ThreadPool::stopped() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void ThreadPool::enqueue(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(task));
            // A moved-from function is in an unspecified state; clearing it makes a non-null task
            // below mean refusal.
            task = nullptr;
        }
    }
    if (task) {
        task = nullptr;  // refused: dropping it tells the waiter
        return;
    }
    wake_.notify_one();
}

void ThreadPool::worker_main(std::size_t index) {
    // Linux takes at most 15 characters and refuses longer names.
    const std::string thread_name = (name_ + "-" + std::to_string(index)).substr(0, 15);
    pthread_setname_np(pthread_self(), thread_name.c_str());
    while (true) {
        // Local to each pass: what a finished task owns, such as the guard from `submit` that
        // wakes the waiter, goes before the next wait.
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace qm::rt
