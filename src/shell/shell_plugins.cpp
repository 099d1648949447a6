/*
 * Provides the shell's plug-ins for a single running instance, start at login and system-wide
 * shortcuts. Each one is made empty by a factory function and gets its working parts in
 * initialise, because the identifier, arguments and runtime come from the application. After that,
 * control enters from different sides: the instance listener reports later launches, pages send
 * start-at-login commands, and program code registers shortcuts. Work that could hold up the main
 * thread goes to the runtime's workers or its blocking pool. The listener and the shortcuts are
 * released in shut_down.
 */
#include "shell/shell_plugins.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "runtime/runtime.hpp"
#include "runtime/serial_queue.hpp"
#include "session/autostart_entry.hpp"
#include "session/single_instance.hpp"
#include "shell/key_grab_shortcuts.hpp"
#include "shell/shell_application.hpp"

namespace qm::shell {

namespace {

// What session::SingleInstance::claim returns decides how the build goes on: a listener means this
// process is the first instance, the other outcomes stop the build. The launch callback keeps
// plain pointers to the plug-in and the application, so both must outlive every task it has
// posted.
class SingleInstancePlugin final : public Plugin {
  public:
    explicit SingleInstancePlugin(SecondLaunchHandler handler) : handler_(std::move(handler)) {}

    std::string_view name() const override { return "single-instance"; }

    std::expected<PluginStart, std::string> initialise(ShellApplication& app) override {
        auto path = session::instance_socket_path(app.context().identifier);
        if (!path) {
            return std::unexpected(path.error());
        }
        // With the error_code overload an unreadable working directory does not throw: the launch
        // is still handed over, with an empty directory string.
        std::error_code error;
        const auto cwd = std::filesystem::current_path(error);
        session::LaunchMessage message{app.arguments(), error ? std::string() : cwd.string()};
        auto claim = session::SingleInstance::claim(
            *path, message, [this, &app](session::LaunchMessage launch) {
                // The handler runs on a worker and asks the main thread about the window. A launch
                // first waits its turn on the main thread, holding no worker: while setup keeps the
                // main thread busy waiting for workers, launches wait until setup has returned.
                app.run_on_main_thread([this, &app, launch = std::move(launch)]() mutable {
                    app.runtime().workers().post(
                        "second launch", [this, &app, launch = std::move(launch)]() mutable {
                            // An empty std::function would throw when called, so without a handler
                            // a second launch is simply dropped.
                            if (handler_) {
                                handler_(app, SecondLaunch{std::move(launch.arguments),
                                                           std::move(launch.working_directory)});
                            }
                        });
                });
            });
        if (!claim) {
            return std::unexpected(claim.error());
        }
        if (std::holds_alternative<session::SingleInstance::HandedOver>(*claim)) {
            return PluginStart::end_process;
        }
        if (std::holds_alternative<session::SingleInstance::TooLongToHandOver>(*claim)) {
            return PluginStart::launch_too_long;
        }
        // std::get throws if the variant holds another alternative, so both outcomes without a
        // listener have to return before this line.
        listener_ = std::move(std::get<std::unique_ptr<session::InstanceListener>>(*claim));
        return PluginStart::go_on;
    }

    void shut_down() override { listener_.reset(); }

  private:
    SecondLaunchHandler handler_;
    std::unique_ptr<session::InstanceListener> listener_;
};

class AutostartPlugin final : public Plugin {
  public:
    explicit AutostartPlugin(std::vector<std::string> arguments)
        : arguments_(std::move(arguments)) {}

    std::string_view name() const override { return "autostart"; }

    std::expected<PluginStart, std::string> initialise(ShellApplication& app) override {
        std::error_code error;
        // The kernel's link names the binary that is really running, whereas the first argument
        // may be relative or a bare command name, which would be no use at the next login.
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return std::unexpected("cannot find the running executable: " + error.message());
        }
        auto file = session::AutostartEntry::default_file(app.context().product_name);
        if (!file) {
            return std::unexpected(file.error());
        }
        // Shared and const: every queued operation holds its own reference, so the entry lives
        // until the last one is done, even if the plug-in goes first.
        entry_ = std::make_shared<const session::AutostartEntry>(*file, app.context().product_name,
                                                                 executable.string(), arguments_);
        // The queue needs the application's runtime, so it cannot be made in the constructor.
        // handle_command dereferences it unchecked and therefore relies on initialise having
        // succeeded.
        file_work_.emplace(app.runtime().blocking());
        return PluginStart::go_on;
    }

    bool handle_command(ShellApplication&, std::string_view command, CommandCall& call) override {
        // The name is checked before anything is moved out of the call, because a refusal must
        // leave the call and its responder untouched.
        if (command != "is_enabled" && command != "enable" && command != "disable") {
            return false;
        }
        // File work (the entry's write ends with an fsync) stays off the main thread: on the
        // blocking pool, one operation after the other in the order the page asked for them.
        file_work_->post("start-at-login entry", [entry = entry_, command = std::string(command),
                                                  responder = std::move(call.responder)] {
            // Runs on the blocking pool and answers from there. The answers are literals in text
            // form: true or false for the query, null for a change that worked; a failure rejects
            // with the entry's error text.
            if (command == "is_enabled") {
                auto enabled = entry->is_enabled();
                enabled ? responder->resolve(*enabled ? "true" : "false")
                        : responder->reject_text(enabled.error());
                return;
            }
            // Only enable and disable can get here: the query has returned above and other names
            // were refused before posting, so whatever is not enable is disable.
            auto done = command == "enable" ? entry->enable() : entry->disable();
            done ? responder->resolve("null") : responder->reject_text(done.error());
        });
        return true;
    }

  private:
    std::vector<std::string> arguments_;
    std::shared_ptr<const session::AutostartEntry> entry_;
    std::optional<rt::SerialQueue> file_work_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchHandler handler) {
    return std::make_unique<SingleInstancePlugin>(std::move(handler));
}

std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> launch_arguments) {
    return std::make_unique<AutostartPlugin>(std::move(launch_arguments));
}

// Constructor and destructor are defined here because the header only declares KeyGrabShortcuts,
// and unique_ptr needs the complete type to delete it.
GlobalShortcutPlugin::GlobalShortcutPlugin() = default;
GlobalShortcutPlugin::~GlobalShortcutPlugin() = default;

// Runs before the builder opens the display, so this step only creates the object; shortcuts are
// registered later.
std::expected<PluginStart, std::string> GlobalShortcutPlugin::initialise(ShellApplication&) {
    shortcuts_ = std::make_unique<KeyGrabShortcuts>();
    return PluginStart::go_on;
}

std::expected<void, std::string> GlobalShortcutPlugin::register_shortcut(std::string_view shortcut,
                                                                         Handler handler,
                                                                         LostHandler lost,
                                                                         RestoredHandler restored) {
    // There is no shortcuts object before initialise and after shut_down; a registration at those
    // times gets an error instead of reaching a null pointer.
    if (!shortcuts_) {
        return std::unexpected("the global-shortcut plug-in is not set up");
    }
    return shortcuts_->register_shortcut(shortcut, std::move(handler), std::move(lost),
                                         std::move(restored));
}

void GlobalShortcutPlugin::shut_down() {
    shortcuts_.reset();
}

std::unique_ptr<GlobalShortcutPlugin> global_shortcut_plugin() {
    return std::make_unique<GlobalShortcutPlugin>();
}

}  // namespace qm::shell
