#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "error/app_error.hpp"
#include "platform/app_handle.hpp"
#include "platform/application.hpp"
#include "platform/window.hpp"

namespace qm {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view window_opened_event = "window-opened";
inline constexpr std::string_view activate_failed_message =
    "Could not activate Quillmarch. Try again.";

// The window "main" that holds the page, or none.
std::shared_ptr<Window> main_window(Application& app);

// Unmaximizes `window` and sets it to the size held by the registered WindowFrame. Both requests'
// failures are dropped: a window at the wrong size is still usable.
void apply_saved_size(const AppHandle& app, Window& window);

// The step that saving the settings posts to the main thread: applies the saved size to `window`
// when one was found, otherwise does nothing. The size is read when it runs, so a later save that
// overtook it still wins.
std::move_only_function<void()> apply_saved_size_on_main_thread(AppHandle app,
                                                                std::shared_ptr<Window> window);

// Hides the main window when it is visible; otherwise brings it back at the saved size, focuses
// it and tells the page with "window-opened". `event_time` is the time of the user's input event
// that asked for the toggle (the shortcut's key press), handed to the focus request.
std::expected<void, AppError> toggle_main_window(Application& app,
                                                 std::uint32_t event_time = no_event_time);

}  // namespace qm
