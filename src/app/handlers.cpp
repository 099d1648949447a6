#include "app/handlers.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/setup.hpp"
#include "clipboard/capture_monitor.hpp"
#include "clipboard/writer.hpp"
#include "commands/window_toggle.hpp"

namespace qm {

void hide_on_close(Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::close_requested) {
        return;
    }
    event.prevent_close();
    (void)window.hide();
}

void on_toggle_shortcut(Application& app, const ShortcutEvent& event) {
    if (event.state == ShortcutState::pressed) {
        (void)toggle_main_window(app, event.time);
    }
}

namespace {

void report_shortcut(std::string_view text) {
    const std::string line = std::string(shortcut_report_prefix) + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void on_shortcut_lost(Application& app, std::string_view reason) {
    app.handle().emit("native-error", AppError::from(reason).to_json());
    report_shortcut(reason);
}

void on_shortcut_restored(std::string_view message) {
    report_shortcut(message);
}

void second_instance(Application& app, shell::SecondLaunch launch) {
    if (is_background_launch(launch.arguments)) {
        return;
    }
    auto toggled = toggle_main_window(app);
    if (toggled) {
        return;
    }
    app.handle().emit("native-error", toggled.error().to_json());
    std::fwrite(toggle_failed_line.data(), 1, toggle_failed_line.size(), stderr);
}

void on_run_event(Application& app, const shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::exit) {
        return;
    }
    const AppHandle& handle = app.handle();
    // Setup registers both before the loop runs. An exit signal during start-up ends the run before
    // setup, or ends setup before it registers them: then neither was started, and there is
    // nothing to stop. (A failed setup ends the process without any run event.)
    if (auto monitor = handle.state<CaptureMonitor>()) {
        monitor->stop();
    }
    if (auto clipboard = handle.state<NativeClipboard>()) {
        clipboard->close();
    }
}

}  // namespace qm
