#pragma once

#include "platform/application.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/window.hpp"
#include "shell/shell_application.hpp"
#include "shell/shell_plugins.hpp"

namespace qm {

// Printed when a second launch could not show or hide the window.
inline constexpr std::string_view toggle_failed_line = "Quillmarch could not toggle its window.\n";

// A close request hides the window instead: the program keeps running in the background.
void hide_on_close(Window& window, shell::WindowEvent& event);

// "Super+Shift+V": a press toggles the window, focusing it with the key event's time; a release
// does nothing. Failures are dropped.
void on_toggle_shortcut(Application& app, const ShortcutEvent& event);

// The shortcut was lost after a change of the keyboard's mapping: `reason` is told to the page
// ("native-error", an input error made from the text) and on standard error, after
// `shortcut_report_prefix`.
void on_shortcut_lost(Application& app, std::string_view reason);
// The lost shortcut works again: `message` is told on standard error, after
// `shortcut_report_prefix`.
void on_shortcut_restored(std::string_view message);
inline constexpr std::string_view shortcut_report_prefix = "Quillmarch: ";

// A second launch toggles the window, unless it is a login launch ("--background" among its
// arguments). A failed toggle is told to the page ("native-error") and on standard error.
void second_instance(Application& app, shell::SecondLaunch launch);

// At the end of the run: stops the capture thread, waiting for it, then lets go of the
// pasteboard.
void on_run_event(Application& app, const shell::RunEvent& event);

}  // namespace qm
