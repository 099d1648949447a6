/*
 * Loads and saves the settings and the retention for the page. Each command takes its inputs, ends
 * if take refused the call, then works on the store and answers with JSON, "null" or the store's
 * error. Saving the settings also updates the shared WindowFrame and queues a resize, both only
 * after the save succeeded, so a failed save leaves the running size alone.
 */
#include "commands/settings_commands.hpp"

#include "commands/window_frame.hpp"
#include "commands/window_toggle.hpp"
#include "store/history.hpp"

namespace qm::commands {
namespace {

const SharedState<History> history_state{"history"};

}  // namespace

rt::Task<void> get_settings(Invocation& call) {
    const auto inputs = call.take(history_state);
    if (!inputs) {
        co_return;
    }
    const auto settings = load_settings(*std::get<0>(*inputs));
    if (!settings) {
        co_return call.reject(settings.error());
    }
    call.resolve(settings->to_json());
}

rt::Task<void> set_settings(Invocation& call) {
    auto inputs =
        call.take(SettingsArgument{"settings"}, history_state, SharedState<WindowFrame>{"frame"});
    if (!inputs) {
        co_return;
    }
    auto& [settings, history, frame] = *inputs;
    Application& app = call.app();

    // Copied before settings is moved into the save, after which its fields can't be relied on.
    const WindowFrame::Size size{settings.window_width, settings.window_height};
    if (const auto saved = save_settings(*history, std::move(settings)); !saved) {
        co_return call.reject(saved.error());
    }
    // The running program's size now equals the stored one; the window follows on the main
    // thread, and in any case the next time it is shown. Nobody waits for it.
    frame->set(size.width, size.height);
    // Posted after frame->set because the step reads the frame when it runs. A null main window
    // makes the step do nothing.
    app.run_on_main_thread(apply_saved_size_on_main_thread(app.handle(), main_window(app)));
    call.resolve("null");
}

rt::Task<void> get_retention(Invocation& call) {
    const auto inputs = call.take(history_state);
    if (!inputs) {
        co_return;
    }
    const auto retention = load_retention(*std::get<0>(*inputs));
    if (!retention) {
        co_return call.reject(retention.error());
    }
    call.resolve(retention->to_json());
}

rt::Task<void> set_retention(Invocation& call) {
    if (const auto inputs = call.take(RetentionArgument{"retention"}, history_state)) {
        const auto& [retention, history] = *inputs;
        call.answer(co_await save_retention(*history, retention));
    }
}

}  // namespace qm::commands
