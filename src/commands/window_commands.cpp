#include "commands/window_commands.hpp"

#include <string>

#include "clipboard/capture_monitor.hpp"

namespace qm::commands {
namespace {

const SharedState<CaptureMonitor> monitor_state{"monitor"};

}  // namespace

void hide_window(Invocation& call) {
    const auto inputs = call.take(CallingWindow{});
    if (!inputs) {
        return;
    }
    // Only the window: the application stays, and no event is sent.
    if (!std::get<0>(*inputs)->hide()) {
        return call.reject(
            AppError(ErrorCode::window_error, std::string(hide_window_failed_message)));
    }
    call.resolve("null");
}

void retry_capture(Invocation& call) {
    if (const auto inputs = call.take(monitor_state)) {
        // The new status, if any, reaches the page as "capture-status".
        std::get<0>(*inputs)->retry();
        call.resolve("null");
    }
}

void get_capture_status(Invocation& call) {
    if (const auto inputs = call.take(monitor_state)) {
        call.resolve(std::get<0>(*inputs)->status().to_json());
    }
}

void quit_app(Invocation& call) {
    // Only queued here; the answer may or may not reach the page before the process ends.
    call.app().exit(0);
    call.resolve("null");
}

}  // namespace qm::commands
