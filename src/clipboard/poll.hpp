#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "clipboard/capture_status.hpp"
#include "clipboard/wake_channel.hpp"
#include "platform/app_handle.hpp"

namespace qm {

// The pause between two looks at the pasteboard; it starts when the previous look has ended.
inline constexpr std::chrono::milliseconds capture_period{350};
// Longer texts are not considered at all.
inline constexpr std::size_t max_capture_text_bytes = 4'194'304;

inline constexpr std::string_view history_changed_event = "history-changed";

// The body of the capture thread: looks at the pasteboard every `period` and stores each new text
// and, when the settings allow it, each new image in the history, skipping what was there when it
// started, repeats, empty and oversized texts and the program's own recent writes. A wake-up
// message releases the pasteboard and looks again at once; the loop ends when it finds the stop
// flag set after a wake-up or a look, or when the channel closes.
void capture_loop(AppHandle app, std::shared_ptr<std::atomic<bool>> stop_flag,
                  std::shared_ptr<SharedCaptureStatus> status, WakeReceiver wake,
                  std::chrono::nanoseconds period = capture_period);

}  // namespace qm
