#include "commands/window_commands.hpp"

#include <string>

#include "clipboard/capture_monitor.hpp"

namespace qm::commands {

void hide_window(Invocation& call) {
    const auto window = call.calling_window();
    if (!window) {
        return call.refuse(window.error());
    }
    // Only the window: the application stays, and no event is sent.
    if (!(*window)->hide()) {
        return call.reject(
            AppError(ErrorCode::window_error, std::string(hide_window_failed_message)));
    }
    call.resolve("null");
}

void retry_capture(Invocation& call) {
    const auto monitor = call.state<CaptureMonitor>("monitor");
    if (!monitor) {
        return call.refuse(monitor.error());
    }
    // The new status, if any, reaches the page as "capture-status".
    (*monitor)->retry();
    call.resolve("null");
}

void get_capture_status(Invocation& call) {
    const auto monitor = call.state<CaptureMonitor>("monitor");
    if (!monitor) {
        return call.refuse(monitor.error());
    }
    call.resolve((*monitor)->status().to_json());
}

void quit_app(Invocation& call) {
    // Only queued here; the answer may or may not reach the page before the process ends.
    call.app().exit(0);
    call.resolve("null");
}

}  // namespace qm::commands
