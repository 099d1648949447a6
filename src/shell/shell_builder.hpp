#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/command_call.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/key_synthesiser.hpp"
#include "platform/pasteboard.hpp"
#include "platform/window.hpp"
#include "shell/app_context.hpp"
#include "shell/plugin.hpp"

// How the program's entry uses it:
//
//     rt::Runtime runtime(workers, blocking);
//     auto context = build_app_context_on_own_thread(embedded_page_assets());  // else print, fail
//     ShellBuilder builder(runtime);
//     builder.plugin(single_instance_plugin(second_instance))
//         .plugin(autostart_plugin({"--background"}))
//         .plugin(global_shortcut_plugin())
//         .setup(setup)                 // registers "Super+Shift+V" via app.global_shortcuts()
//         .on_window_event(hide_on_close)
//         .on_command(dispatch_command)
//         .key_synthesisers(std::make_unique<x11::KeySynthesiserFactory>());
//     auto app = std::move(builder).build(std::move(*context));
//     if (!app) { handed_over: return 0 silently; failed: print the start failure, return 0 }
//     const int status = (*app)->run(on_run_event);  // or run_and_exit(on_run_event)
//     runtime.shutdown();  // no task of a command or a second launch outlives the application
//     app->reset();
//     return status;

namespace qm::rt {
class Runtime;
}

namespace qm::shell {

// An event of one window, handed to the window-event handler on the main thread.
class WindowEvent {
  public:
    enum class Kind {
        close_requested,  // the user or the window manager asks to close the window
        focused,
        unfocused,
        destroyed,
    };

    explicit WindowEvent(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // For a close request: keep the window open.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

  private:
    Kind kind_;
    bool close_prevented_ = false;
};

// An event of the event loop, handed to the run-event callback on the main thread.
struct RunEvent {
    enum class Kind {
        ready,           // the loop runs; the windows exist and the setup hook has returned
        exit_requested,  // an exit was asked for (a command, the window manager); never prevented
        exit,            // the loop has ended; delivered once, last of all
    };
    Kind kind = Kind::ready;
    // The status the process will end with (exit_requested and exit).
    int exit_status = 0;
};

// The running application on this desktop: the back end's Application and the services that only
// the program's entry and setup step use.
class ShellApplication : public Application {
  public:
    using RunEventHandler = std::function<void(Application&, const RunEvent&)>;

    // The system-wide shortcuts of the "global-shortcut" plug-in; when that plug-in is not
    // registered every registration fails with a text saying so.
    virtual GlobalShortcuts& global_shortcuts() = 0;
    // $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>); not created here.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    // The process's arguments, the program path first.
    virtual const std::vector<std::string>& arguments() const = 0;
    // The application context the application was built from.
    virtual const AppContext& context() const = 0;
    // Creates the configured windows (hidden unless configured visible) with their pages, calls
    // the setup hook, then runs the event loop until an exit is requested; delivers the exit run
    // event last and returns the exit status. A failing setup hook ends the process at once: a
    // report on standard error ("Failed to setup app: error encountered during setup hook: "
    // followed by the hook's text) and status 1, without any run event. Main thread only; once.
    virtual int run(RunEventHandler on_run_event) = 0;

    // `run`, then ends the process with the loop's exit status.
    [[noreturn]] void run_and_exit(RunEventHandler on_run_event);
};

using SetupHook = std::function<std::expected<void, std::string>(ShellApplication&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
// Returns false, leaving the call untouched, when the name is none of the program's commands.
using CommandHandler = std::function<bool(Application&, CommandCall&)>;

// Why the application was not built.
struct BuildError {
    enum class Kind {
        failed,       // the desktop or a plug-in could not be set up
        handed_over,  // a second launch handed its arguments to the running instance: end with 0
    };
    Kind kind = Kind::failed;
    std::string what;
};

// Collects plug-ins and hooks, then builds the application from an AppContext. Plug-ins are set
// up in the order of registration; each hook replaces the builder's default (no setup step, no
// window-event handling beyond closing, every page command refused as unknown).
class ShellBuilder {
  public:
    // The runtime is the process's; the application hands it to commands and services and never
    // shuts it down.
    explicit ShellBuilder(rt::Runtime& runtime);
    ~ShellBuilder();
    ShellBuilder(ShellBuilder&&) noexcept;
    ShellBuilder& operator=(ShellBuilder&&) noexcept;

    ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
    ShellBuilder& setup(SetupHook hook);
    ShellBuilder& on_window_event(WindowEventHandler handler);
    ShellBuilder& on_command(CommandHandler handler);
    // What the application's key_synthesisers() gives; by default a factory that always fails.
    ShellBuilder& key_synthesisers(std::unique_ptr<KeySynthesiserFactory> factory);
    // The pasteboard of the handle; by default the X11 CLIPBOARD selection.
    ShellBuilder& pasteboards(std::shared_ptr<PasteboardProvider> provider);
    // The process's arguments (program path first); by default read from the system.
    ShellBuilder& arguments(std::vector<std::string> arguments);
    // Test mode only (the program's "--automation" flag): lets a WebDriver session drive the main
    // web view. The session's browser name must equal `browser_name`; closing the session quits
    // the application with status 0. Changes nothing else.
    ShellBuilder& automation(std::string browser_name);

    // Opens the display, sets up the plug-ins in order and makes the application with its state
    // registry, event sink and window machinery. The windows themselves are created by `run`.
    // Main thread only; call gtk functions of your own only after this.
    std::expected<std::unique_ptr<ShellApplication>, BuildError> build(AppContext context) &&;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace qm::shell
