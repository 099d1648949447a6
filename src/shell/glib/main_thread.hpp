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
    // Runs `task` at once on the main thread, else queues it. False once the thread has been
    // closed: the task does not run. A task refused on the main thread is destroyed there at once;
    // one refused on another thread is kept until `discard_refused`, since what it holds (a web
    // request, a window) may be released on the main thread only.
    bool post(std::move_only_function<void()> task);
    // Discards the queued tasks; later posts fail. Main thread only.
    void close();
    // Destroys the tasks refused since `close`, here. Main thread only, once no other thread can
    // post any more (after the runtime has shut down).
    void discard_refused();

  private:
    void drain();

    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> queue_;
    std::deque<std::move_only_function<void()>> refused_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace qm::shell
