/*
 * Turns the capture state into JSON for the page and publishes its changes. A new status is
 * compared with the shared one under the lock, and only a difference is stored and emitted.
 */
#include "clipboard/capture_status.hpp"

#include "platform/app_handle.hpp"
#include "util/json_text.hpp"

namespace qm {

std::string_view state_text(CaptureState state) {
    switch (state) {
        case CaptureState::starting:
            return "starting";
        case CaptureState::running:
            return "running";
        case CaptureState::unavailable:
            return "unavailable";
        case CaptureState::error:
            return "error";
        case CaptureState::stopped:
            return "stopped";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "stopped";
}

void CaptureStatus::append_json(std::string& out) const {
    out.append("{\"state\":");
    json::append_string(out, state_text(state_));
    // The key is left out, not written empty, for states without a message: running gives
    // {"state":"running"}.
    if (state_ == CaptureState::unavailable || state_ == CaptureState::error) {
        out.append(",\"message\":");
        json::append_string(out, message_);
    }
    out.push_back('}');
}

std::string CaptureStatus::to_json() const {
    std::string out;
    append_json(out);
    return out;
}

void set_capture_status(const AppHandle& app, SharedCaptureStatus& shared, CaptureStatus next) {
    std::lock_guard lock(shared.mutex);
    if (shared.status == next) {
        return;
    }
    shared.status = next;
    app.emit(capture_status_event, next.to_json());
}

}  // namespace qm
