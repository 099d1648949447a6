#include "commands/settings_commands.hpp"

#include "commands/window_frame.hpp"
#include "commands/window_toggle.hpp"
#include "store/history.hpp"

namespace qm::commands {

void get_settings(Invocation& call) {
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    const auto settings = load_settings(**history);
    if (!settings) {
        return call.reject(settings.error());
    }
    call.resolve(settings->to_json());
}

void set_settings(Invocation& call) {
    auto settings = call.settings_argument("settings");
    if (!settings) {
        return call.refuse(settings.error());
    }
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    const auto frame = call.state<WindowFrame>("frame");
    if (!frame) {
        return call.refuse(frame.error());
    }
    Application& app = call.app();

    const WindowFrame::Size size{settings->window_width, settings->window_height};
    if (const auto saved = save_settings(**history, std::move(*settings)); !saved) {
        return call.reject(saved.error());
    }
    // The running program's size now equals the stored one; the window follows on the main
    // thread, and in any case the next time it is shown. Nobody waits for it.
    (*frame)->set(size.width, size.height);
    app.run_on_main_thread(apply_saved_size_on_main_thread(app.handle(), main_window(app)));
    call.resolve("null");
}

void get_retention(Invocation& call) {
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    const auto retention = load_retention(**history);
    if (!retention) {
        return call.reject(retention.error());
    }
    call.resolve(retention->to_json());
}

void set_retention(Invocation& call) {
    const auto retention = call.retention_argument("retention");
    if (!retention) {
        return call.refuse(retention.error());
    }
    const auto history = call.state<History>("history");
    if (!history) {
        return call.refuse(history.error());
    }
    call.answer(save_retention(**history, *retention));
}

}  // namespace qm::commands
