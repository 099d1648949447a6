/*
 * Passes work to the main thread through a mutex-guarded queue and a GLib idle source. `post` runs
 * a task directly when already on that thread and otherwise queues it for `drain`. After `close`,
 * tasks from other threads collect in `refused_` until `discard_refused` destroys them. Tasks run
 * and are destroyed with the mutex released, because either may call `post` again.
 */
#include "shell/glib/main_thread.hpp"

#include <glib.h>

#include <utility>

namespace qm::shell {

bool MainThread::post(std::move_only_function<void()> task) {
    if (is_current()) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return false;  // the task goes here, on the main thread
            }
        }
        task();
        return true;
    }
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            refused_.push_back(std::move(task));
            return false;
        }
        queue_.push_back(std::move(task));
        // Only the first post since the last drain finds false here: three posts in a row add one
        // source.
        schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) {
        // One idle source drains the whole queue; the source keeps this object alive.
        auto self = std::make_unique<std::shared_ptr<MainThread>>(shared_from_this());
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<MainThread>*>(data))->drain();
                return G_SOURCE_REMOVE;
            },
            self.release(),
            [](gpointer data) {
                std::unique_ptr<std::shared_ptr<MainThread>>(
                    static_cast<std::shared_ptr<MainThread>*>(data));
            });
    }
    return true;
}

void MainThread::drain() {
    std::deque<std::move_only_function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        scheduled_ = false;
        if (closed_) {
            return;
        }
    }
    for (auto& task : batch) {
        {
            // A task may have called `close`; the rest of the batch is then destroyed without
            // running.
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
        }
        task();
    }
}

void MainThread::close() {
    // Declared before the lock, so the dropped tasks are destroyed after the mutex is released.
    std::deque<std::move_only_function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
}

void MainThread::discard_refused() {
    // Destroying a task may post again (a responder answering as it goes): until none is left.
    while (true) {
        std::deque<std::move_only_function<void()>> refused;
        {
            std::lock_guard lock(mutex_);
            if (refused_.empty()) {
                return;
            }
            refused.swap(refused_);
        }
    }
}

}  // namespace qm::shell
