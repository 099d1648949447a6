#include "app/setup.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "app/handlers.hpp"
#include "clipboard/capture_monitor.hpp"
#include "clipboard/own_writes.hpp"
#include "clipboard/writer.hpp"
#include "commands/joined_listing.hpp"
#include "commands/window_frame.hpp"
#include "commands/window_toggle.hpp"
#include "runtime/fifo_mutex.hpp"
#include "runtime/job.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell_application.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"

namespace qm {

namespace {

// The text of a task of the runtime that did not run to completion (the runtime is stopping).
constexpr std::string_view setup_task_stopped = "Setup task stopped";

// What setup reads from the store before it registers anything.
struct OpenedStore {
    std::shared_ptr<History> history;
    Settings settings;
};

// Opens the store and reads its settings: the one task of setup, run on the runtime's workers.
// A store opened whole is released again if its settings cannot be read.
rt::Task<std::expected<OpenedStore, std::string>> open_store(const std::filesystem::path& path,
                                                             rt::Runtime& runtime,
                                                             rt::FifoMutex* gate) {
    rt::FifoMutex::Guard held;
    if (gate != nullptr) {
        held = co_await gate->async_lock();
    }
    auto history = co_await open_history(path, runtime);
    if (!history) {
        co_return std::unexpected(history.error().to_string());
    }
    auto settings = load_settings(**history);
    if (!settings) {
        co_return std::unexpected(std::move(settings.error().message));
    }
    co_return OpenedStore{std::move(*history), std::move(*settings)};
}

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
    return setup(app, {});
}

std::expected<void, std::string> setup(shell::ShellApplication& app, const SetupHooks& hooks) {
    auto directory = app.app_data_dir();
    if (!directory) {
        return std::unexpected(std::move(directory.error()));
    }
    if (auto prepared = prepare_data_dir(*directory); !prepared) {
        return prepared;
    }
    const auto database_path = *directory / database_file_name;

    // A signal that asks the program to end, before the store is opened or while it is, ends
    // start-up as "quit_app" would end the run: successfully, with no store left open and nothing
    // else started.
    if (app.exit_requested()) {
        return {};
    }
    // The store is opened and read by a task of the runtime's workers; the main thread waits for
    // it, holding its whole thread (nothing else may run there before setup has returned).
    rt::Runtime& runtime = app.runtime();
    auto opened = rt::submit(runtime.workers(), "opening the store", [&] {
                      return open_store(database_path, runtime, hooks.store_opening);
                  }).wait();
    if (!opened) {
        return std::unexpected(std::string(setup_task_stopped));
    }
    if (!*opened) {
        return std::unexpected(std::move(opened->error()));
    }
    if (app.exit_requested()) {
        return {};  // the store, opened whole, is closed again
    }
    std::shared_ptr<History> history = std::move((*opened)->history);
    const Settings& settings = (*opened)->settings;

    const AppHandle& handle = app.handle();
    StateRegistry& registry = *handle.registry;
    registry.manage(history);
    registry.manage(std::make_shared<ListingJoins>());
    registry.manage(std::make_shared<WindowFrame>(settings.window_width, settings.window_height));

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
        [&app](std::string_view reason) { on_shortcut_lost(app, reason); },
        [](std::string_view message) { on_shortcut_restored(message); });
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
