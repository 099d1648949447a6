#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "clipboard/capture_status.hpp"
#include "clipboard/poll.hpp"
#include "clipboard/wake_channel.hpp"
#include "platform/app_handle.hpp"

namespace qm {

// The name the capture thread wants; the system keeps its first 15 bytes.
inline constexpr std::string_view capture_thread_name = "quillmarch-capture";

// The handle of the capture thread: its wake-ups, its stop flag and the status it keeps.
class CaptureMonitor {
    struct Passkey {};

  public:
    // Starts the capture thread; the status is "starting" until its first look at the pasteboard,
    // one `period` later. Fails with the system's error when the thread cannot be created.
    static std::expected<std::shared_ptr<CaptureMonitor>, std::error_code> start(
        AppHandle app, std::chrono::nanoseconds period = capture_period);

    CaptureMonitor(Passkey, WakeSender retry_sender, std::shared_ptr<std::atomic<bool>> stop_flag,
                   std::shared_ptr<SharedCaptureStatus> status);
    ~CaptureMonitor();
    CaptureMonitor(const CaptureMonitor&) = delete;
    CaptureMonitor& operator=(const CaptureMonitor&) = delete;

    // Stops the thread without waiting out its pause, and waits until it has ended (a store in
    // progress finishes first). A second stop returns at once.
    void stop();
    // Makes the thread let go of the pasteboard and look again at once.
    void retry();
    CaptureStatus status() const;
    // Whether the capture thread sleeps in its pause before the next look right now, woken by a
    // retry, a stop or the pause's end. For tests that must see it there before they wake it.
    bool in_pause() const;

  private:
    WakeSender retry_sender_;
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    std::shared_ptr<SharedCaptureStatus> status_;
    std::mutex thread_mutex_;
    std::optional<std::thread> thread_;
};

}  // namespace qm
