#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace qm {

struct AppHandle;

enum class CaptureState { starting, running, unavailable, error, stopped };

inline constexpr std::string_view clipboard_unavailable_message =
    "Cannot open the system clipboard. Retrying automatically.";
inline constexpr std::string_view text_capture_failed_message =
    "Could not save clipboard text. Check storage.";
inline constexpr std::string_view image_capture_failed_message =
    "Could not save image. Check image limits and storage.";

// The state of capturing, as the page shows it. Unavailable and error carry one of the fixed
// messages above; the other states carry none.
class CaptureStatus {
  public:
    static CaptureStatus starting() { return CaptureStatus(CaptureState::starting, {}); }
    static CaptureStatus running() { return CaptureStatus(CaptureState::running, {}); }
    static CaptureStatus unavailable() {
        return CaptureStatus(CaptureState::unavailable, clipboard_unavailable_message);
    }
    static CaptureStatus text_error() {
        return CaptureStatus(CaptureState::error, text_capture_failed_message);
    }
    static CaptureStatus image_error() {
        return CaptureStatus(CaptureState::error, image_capture_failed_message);
    }
    static CaptureStatus stopped() { return CaptureStatus(CaptureState::stopped, {}); }

    CaptureState state() const { return state_; }
    // Empty for the states without a message.
    std::string_view message() const { return message_; }

    // Equal states, and for unavailable and error equal messages.
    bool operator==(const CaptureStatus& other) const {
        return state_ == other.state_ && message_ == other.message_;
    }

    // {"state":"…"} or, with a message, {"state":"…","message":"…"}.
    void append_json(std::string& out) const;
    std::string to_json() const;

  private:
    CaptureStatus(CaptureState state, std::string_view message)
        : state_(state), message_(message) {}

    CaptureState state_;
    std::string_view message_;  // always one of the static texts above
};

std::string_view state_text(CaptureState state);

// The status shared by the capture thread, which changes it, and the commands, which read it.
struct SharedCaptureStatus {
    std::mutex mutex;
    CaptureStatus status = CaptureStatus::starting();
};

inline constexpr std::string_view capture_status_event = "capture-status";

// Stores `next` and, when it differs from the stored status, announces it to every page with the
// event "capture-status". The event leaves while the lock is held, so events follow the order of
// the changes and a reader never sees a status whose event has not been sent.
void set_capture_status(const AppHandle& app, SharedCaptureStatus& shared, CaptureStatus next);

}  // namespace qm
