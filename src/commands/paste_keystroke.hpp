#pragma once

#include <chrono>
#include <expected>
#include <string_view>

#include "error/app_error.hpp"
#include "platform/application.hpp"
#include "platform/key_synthesiser.hpp"
#include "platform/window.hpp"
#include "runtime/task.hpp"

namespace qm {

// The time the hides get to take effect and the previous application to come to the front before
// the keystroke; nothing is polled or confirmed.
inline constexpr std::chrono::milliseconds paste_delay{180};

inline constexpr std::string_view hide_before_paste_failed_message = "Could not hide Quillmarch.";
inline constexpr std::string_view paste_task_stopped_message = "Paste task stopped";
// Every failure of the keystroke itself. On X11 the keys are synthesised with XTest, which a
// session may lack or refuse.
inline constexpr std::string_view paste_failed_message =
    "Could not paste. Quillmarch needs an X11 session that allows synthetic key events.";

// Hides `window`, then the application (a failure of that is ignored), then waits out the paste
// delay and sends the paste keystroke on the runtime's blocking pool, holding no worker meanwhile.
// A failed window hide ends it before anything else happens.
rt::Task<std::expected<void, AppError>> hide_and_paste(Window& window, Application& app);

// The blocking job: sleeps the paste delay (an interrupted sleep goes on for the rest), then
// sends the keystroke.
std::expected<void, AppError> paste_keys_after_delay(KeySynthesiserFactory& synthesisers);

// Control+V from a fresh synthesiser: modifier down, the key that types "v", modifier up. Once
// the modifier is down it is released whatever happened to the "v" click.
std::expected<void, AppError> send_paste_keys(KeySynthesiserFactory& synthesisers);

}  // namespace qm
