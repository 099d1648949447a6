#include "app/setup.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "app/handlers.hpp"
#include "clipboard/capture_monitor.hpp"
#include "clipboard/own_writes.hpp"
#include "clipboard/writer.hpp"
#include "commands/window_frame.hpp"
#include "commands/window_toggle.hpp"
#include "runtime/block_on.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell_application.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"

namespace qm {

namespace {

// The text of a task of the runtime that did not run to completion (the runtime is stopping).
constexpr std::string_view setup_task_stopped = "Setup task stopped";

}  // namespace

bool is_background_launch(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, background_argument) != arguments.end();
}

std::expected<void, std::string> prepare_data_dir(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // A file in the way is refused here rather than have its permission bits changed below.
    if (!error && !std::filesystem::is_directory(directory, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        return std::unexpected(error.message());
    }
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    if (error) {
        return std::unexpected(error.message());
    }
    return {};
}

std::expected<void, std::string> setup(shell::ShellApplication& app) {
    auto directory = app.app_data_dir();
    if (!directory) {
        return std::unexpected(std::move(directory.error()));
    }
    if (auto prepared = prepare_data_dir(*directory); !prepared) {
        return prepared;
    }
    const auto database_path = *directory / database_file_name;

    // The store is opened and read on the runtime; the main thread waits for it.
    rt::Runtime& runtime = app.runtime();
    auto opened = runtime.workers()
                      .submit([&runtime, &database_path] {
                          return rt::block_on(open_history(database_path, runtime));
                      })
                      .wait();
    if (!opened) {
        return std::unexpected(std::string(setup_task_stopped));
    }
    if (!*opened) {
        return std::unexpected(opened->error().to_string());
    }
    std::shared_ptr<History> history = std::move(**opened);
    auto settings = runtime.workers().submit([&history] { return load_settings(*history); }).wait();
    if (!settings) {
        return std::unexpected(std::string(setup_task_stopped));
    }
    if (!*settings) {
        return std::unexpected(std::move(settings->error().message));
    }

    const AppHandle& handle = app.handle();
    StateRegistry& registry = *handle.registry;
    registry.manage(history);
    registry.manage(
        std::make_shared<WindowFrame>((*settings)->window_width, (*settings)->window_height));

    auto clipboard =
        std::make_shared<NativeClipboard>(NativeClipboard::create(handle.pasteboards, runtime));
    registry.manage(clipboard->own_writes);
    registry.manage(clipboard);

    auto monitor = CaptureMonitor::start(handle);
    if (!monitor) {
        return std::unexpected(monitor.error().message());
    }
    registry.manage(std::move(*monitor));

    auto registered = app.global_shortcuts().register_shortcut(
        toggle_shortcut, [&app](const ShortcutEvent& event) { on_toggle_shortcut(app, event); },
        [&app](std::string_view reason) { on_shortcut_lost(app, reason); });
    if (!registered) {
        return std::unexpected(std::move(registered.error()));
    }

    const auto window = main_window(app);
    if (!window || is_background_launch(app.arguments())) {
        return {};
    }
    apply_saved_size(handle, *window);
    if (auto shown = window->show(); !shown) {
        return std::unexpected(std::move(shown.error().what));
    }
    if (auto focused = window->set_focus(no_event_time); !focused) {
        return std::unexpected(std::move(focused.error().what));
    }
    return {};
}

}  // namespace qm
