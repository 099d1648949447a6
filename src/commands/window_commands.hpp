#pragma once

#include <string_view>

#include "commands/invocation.hpp"

namespace qm {

inline constexpr std::string_view hide_window_failed_message =
    "Could not hide Quillmarch. Try again.";

}  // namespace qm

// The four commands that run at once on the thread that delivers the page's calls; none of them
// waits for anything but a brief lock.
namespace qm::commands {

void hide_window(Invocation& call);
void retry_capture(Invocation& call);
void get_capture_status(Invocation& call);
void quit_app(Invocation& call);

}  // namespace qm::commands
