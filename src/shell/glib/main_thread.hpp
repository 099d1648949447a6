#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qm::shell {

// The GLib main context's thread as a place to run work: tasks posted from other threads run
// there in the order they were posted, once the event loop gets to them.
class MainThread : public std::enable_shared_from_this<MainThread> {
  public:
    // The calling thread becomes the main thread.
    MainThread() = default;

    bool is_current() const { return std::this_thread::get_id() == main_; }
    // Runs `task` at once on the main thread, else queues it. False (and the task is discarded)
    // once the thread has been closed.
    bool post(std::move_only_function<void()> task);
    // Discards the queued tasks; later posts fail. Main thread only.
    void close();

  private:
    void drain();

    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> queue_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace qm::shell
