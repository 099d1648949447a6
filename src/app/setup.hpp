#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qm::rt {
class FifoMutex;
}
namespace qm::shell {
class ShellApplication;
}

namespace qm {

// The one argument of a launch at login: such a launch starts with its window hidden.
inline constexpr std::string_view background_argument = "--background";
inline constexpr std::string_view database_file_name = "history.sqlite";
inline constexpr std::string_view toggle_shortcut = "Super+Shift+V";

// Whether one of the process's arguments, the program path included, is exactly "--background":
// no prefix match, no case folding.
bool is_background_launch(std::span<const std::string> arguments);

// Creates the data directory with its missing parents (mode 0777 before the umask; an existing
// directory is accepted) and then restricts it to its owner (0700), also when it existed. Fails
// with the system's text.
std::expected<void, std::string> prepare_data_dir(const std::filesystem::path& directory);

// Where a test can hold the setup step and see that it is held there, as it sees a task wait for
// a FifoMutex.
struct SetupHooks {
    // Taken by the task that opens the store just before it opens it, and let go once the store is
    // open and its settings read. A test that holds it keeps setup at the opening; the lock's
    // contenders() shows setup waiting there.
    rt::FifoMutex* store_opening = nullptr;
};

// The setup hook, run once on the main thread when the event loop is ready: data directory,
// store, settings, shared state, capture monitor, global shortcut, and the window shown unless the
// launch is a login launch. The store is opened and its settings read by a task of the runtime's
// workers while the main thread waits. An exit requested before the store is opened, or while it
// is (a signal that asks the program to end), ends setup there with success: no store is left
// open and nothing is registered or started. A failure is fatal; its text goes into the shell's
// report.
std::expected<void, std::string> setup(shell::ShellApplication& app);
std::expected<void, std::string> setup(shell::ShellApplication& app, const SetupHooks& hooks);

}  // namespace qm
