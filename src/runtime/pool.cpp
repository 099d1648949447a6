#include "runtime/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/execution/blocking.hpp>
#include <asio/post.hpp>
#include <asio/require.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <latch>

namespace qm::rt {

Pool::Pool(std::size_t threads, std::string name) : name_(std::move(name)) {
    // No threads of asio's own: ours attach to the pool, so that they bear the pool's name.
    context_ = std::make_unique<asio::thread_pool>(0);
    std::latch started(static_cast<std::ptrdiff_t>(threads));
    threads_.reserve(threads);
    thread_ids_.resize(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this, i, &started] {
            const std::string thread_name = (name_ + "-" + std::to_string(i)).substr(0, 15);
            pthread_setname_np(pthread_self(), thread_name.c_str());
            thread_ids_[i] = std::this_thread::get_id();
            auto& context = *context_;
            started.count_down();
            context.attach();  // serves jobs until the pool is stopped
        });
    }
    started.wait();
}

Pool::~Pool() {
    shutdown();
}

bool Pool::runs_on_this_thread() const {
    return std::ranges::find(thread_ids_, std::this_thread::get_id()) != thread_ids_.end();
}

void Pool::shutdown() {
    if (runs_on_this_thread()) {
        std::fprintf(stderr, "quillmarch: the pool %s was shut down from one of its own threads\n",
                     name_.c_str());
        std::abort();
    }
    std::unique_ptr<asio::thread_pool> stopped;
    {
        std::lock_guard lock(mutex_);
        if (!context_) {
            return;
        }
        context_->stop();
        // From here on `post` finds no context and drops what it is given.
        stopped.swap(context_);
    }
    for (auto& thread : threads_) {
        thread.join();  // each ends after the job it is running, if any
    }
    threads_.clear();
    // Destroying the stopped context drops the queued jobs unrun; their waiters are told.
    stopped.reset();
}

void Pool::post(std::string_view kind, std::move_only_function<void()> task) {
    std::unique_lock lock(mutex_);
    if (!context_) {
        lock.unlock();
        task = nullptr;  // refused: dropping it tells the waiter
        return;
    }
    // asio needs a copyable handler; the shared box keeps the move-only job.
    auto box = std::make_shared<std::move_only_function<void()>>(std::move(task));
    asio::post(*context_, [box, pool = std::string_view(name_), kind] {
        try {
            (*box)();
        } catch (...) {
            // That job ends, not the pool's thread (an exception that left the handler would end
            // the thread's service of the pool).
            report_job_exception(pool, kind, std::current_exception());
        }
    });
}

void Pool::spawn(std::string_view kind, std::move_only_function<Task<void>()> make_task) {
    std::unique_lock lock(mutex_);
    if (!context_) {
        lock.unlock();
        make_task = nullptr;  // refused: what it owns goes now
        return;
    }
    // Never run on the calling thread, not even its first step: a caller on one of the pool's
    // threads would otherwise run the task here, under the lock.
    const auto executor = asio::require(context_->get_executor(), asio::execution::blocking.never);
    // A task reports its failures in its value; an exception that escapes one anyway (out of
    // memory) ends that task alone.
    asio::co_spawn(executor, std::move(make_task),
                   [pool = std::string_view(name_), kind](const std::exception_ptr& error) {
                       if (error) {
                           report_job_exception(pool, kind, error);
                       }
                   });
}

}  // namespace qm::rt
