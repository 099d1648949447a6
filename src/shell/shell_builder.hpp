#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_synthesiser.hpp"
#include "platform/pasteboard.hpp"
#include "session/exit_signals.hpp"
#include "shell/app_context.hpp"
#include "shell/plugin.hpp"
#include "shell/shell_application.hpp"
#include "shell/web/call_slots.hpp"

// How the program's entry uses it:
//
//     auto exit_signals = session::ExitSignals::take();  // first thing in main
//     rt::Runtime runtime(workers, blocking);
//     auto context = build_app_context_on_own_thread(embedded_page_assets());  // else print, fail
//     ShellBuilder builder(runtime);
//     builder.arguments({argv, argv + argc})
//         .exit_signals(*exit_signals)
//         .plugin(single_instance_plugin(second_instance))
//         .plugin(autostart_plugin({"--background"}))
//         .plugin(global_shortcut_plugin())
//         .setup(setup)                 // registers "Super+Shift+V" via app.global_shortcuts()
//         .on_window_event(hide_on_close)
//         .on_command(dispatch_command, runs_at_once)
//         .key_synthesisers(std::make_unique<x11::KeySynthesiserFactory>())
//         .pasteboards(std::make_shared<x11::PasteboardProvider>());
//     auto app = std::move(builder).build(std::move(*context));
//     if (!app) { handed_over: return 0 silently; launch_too_long: say so, return 1;
//                 failed: print the start failure, return 0 }
//     const int status = (*app)->run(on_run_event);
//     runtime.shutdown();  // no task of a command or a second launch outlives the application
//     app->reset();
//     return status;

namespace qm::rt {
class Runtime;
}

namespace qm::shell {

class GlobalShortcutPlugin;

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
    // The "global-shortcut" plug-in, which is also what the application's global_shortcuts()
    // gives.
    ShellBuilder& plugin(std::unique_ptr<GlobalShortcutPlugin> plugin);
    ShellBuilder& setup(SetupHook hook);
    ShellBuilder& on_window_event(WindowEventHandler handler);
    ShellBuilder& on_command(CommandHandler handler);
    // The same, with the commands that run at once: their calls never wait behind other calls for
    // one of the bridge's slots.
    ShellBuilder& on_command(CommandHandler handler,
                             std::function<bool(std::string_view)> runs_at_once);
    // Test hook: the bridge's bounds on the calls it serves and keeps waiting (CallBounds).
    ShellBuilder& bridge_bounds(CallBounds bounds);
    // What the application's key_synthesisers() gives; by default a factory that always fails.
    ShellBuilder& key_synthesisers(std::unique_ptr<KeySynthesiserFactory> factory);
    // The pasteboard of the handle; by default none (the provider gives no pasteboard).
    ShellBuilder& pasteboards(std::shared_ptr<PasteboardProvider> provider);
    // The signals that ask the program to end, taken by the process before anything else: each
    // requests an exit with status 0, also before the loop runs. Unless given, they are left to
    // the process.
    ShellBuilder& exit_signals(session::ExitSignals signals);
    // The process's arguments (program path first); none unless given.
    ShellBuilder& arguments(std::vector<std::string> arguments);
    // Test mode only (the program's "--automation" flag): lets a WebDriver session drive the main
    // web view. The session's browser name must equal `browser_name`; closing the session quits
    // the application with status 0. Changes nothing else.
    ShellBuilder& automation(std::string browser_name);

    // Makes the application with its state registry, event sink and window machinery, sets up the
    // plug-ins in order, then opens the display (a plug-in that hands the launch over ends the
    // build before that). The windows themselves are created by `run`. Main thread only; call gtk
    // functions of your own only after this.
    std::expected<std::unique_ptr<ShellApplication>, BuildError> build(AppContext context) &&;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace qm::shell
