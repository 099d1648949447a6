/*
 * Runs the capture loop on a thread of its own and lets other threads wake it, stop it and read
 * its status. The monitor and the thread share the stop flag and the status by shared pointer, so
 * both stay valid for a thread that outlasts the monitor. Wake-ups travel through a channel whose
 * sending end stays here while the loop owns the receiving end.
 */
#include "clipboard/capture_monitor.hpp"

#include <pthread.h>

#include <string>
#include <utility>

namespace qm {

CaptureMonitor::CaptureMonitor(Passkey, WakeSender retry_sender,
                               std::shared_ptr<std::atomic<bool>> stop_flag,
                               std::shared_ptr<SharedCaptureStatus> status)
    : retry_sender_(std::move(retry_sender)),
      stop_flag_(std::move(stop_flag)),
      status_(std::move(status)) {}

std::expected<std::shared_ptr<CaptureMonitor>, std::error_code> CaptureMonitor::start(
    AppHandle app, std::chrono::nanoseconds period) {
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto status = std::make_shared<SharedCaptureStatus>();
    auto [sender, receiver] = make_wake_channel();
    auto monitor =
        std::make_shared<CaptureMonitor>(Passkey{}, std::move(sender), stop_flag, status);
    try {
        std::thread thread([app = std::move(app), stop_flag, status, receiver = std::move(receiver),
                            period]() mutable {
            // Linux refuses a thread name longer than 15 bytes plus the terminator, so the 18-byte
            // name is cut to "quillmarch-capt".
            const std::string name(capture_thread_name.substr(0, 15));
            pthread_setname_np(pthread_self(), name.c_str());
            capture_loop(std::move(app), std::move(stop_flag), std::move(status),
                         std::move(receiver), period);
        });
        std::lock_guard lock(monitor->thread_mutex_);
        monitor->thread_ = std::move(thread);
    } catch (const std::system_error& failure) {
        // The monitor is destroyed on this path with no thread stored, so its destructor's stop
        // has nothing to join.
        return std::unexpected(failure.code());
    }
    return monitor;
}

CaptureMonitor::~CaptureMonitor() {
    stop();
}

void CaptureMonitor::stop() {
    // The flag is set before the wake-up, so the thread this wakes can already see it.
    stop_flag_->store(true);
    retry_sender_.send();
    std::lock_guard lock(thread_mutex_);
    if (!thread_) {
        return;
    }
    // Emptying the member makes a later stop, such as the destructor's, return early instead of
    // joining twice.
    std::thread thread = std::move(*thread_);
    thread_.reset();
    if (thread.get_id() == std::this_thread::get_id()) {
        // Stopped from the capture thread itself: it ends on its own once this tick is over.
        thread.detach();
    } else if (thread.joinable()) {
        thread.join();
    }
}

void CaptureMonitor::retry() {
    retry_sender_.send();
}

bool CaptureMonitor::in_pause() const {
    return retry_sender_.waiting_receivers() > 0;
}

CaptureStatus CaptureMonitor::status() const {
    std::lock_guard lock(status_->mutex);
    return status_->status;
}

}  // namespace qm
