#include "app/entry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "app/configuration.hpp"
#include "app/handlers.hpp"
#include "app/setup.hpp"
#include "commands/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "session/exit_signals.hpp"
#include "shell/drawing_mode.hpp"
#include "shell/shell_builder.hpp"
#include "shell/shell_plugins.hpp"
#include "shell/web/page_assets.hpp"
#include "util/memory.hpp"
#include "x11/key_synthesiser.hpp"
#include "x11/pasteboard.hpp"

namespace qm {

namespace {

// Classic, always-shown scrollbars in the window's view; any inherited value is replaced.
void set_overlay_scrolling_off() {
    ::setenv("GTK_OVERLAY_SCROLLING", "0", 1);
}

void write_stderr(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int run(rt::Runtime& runtime, std::span<const std::string> arguments,
        const session::ExitSignals& exit_signals) {
    set_overlay_scrolling_off();

    shell::ShellBuilder builder(runtime);
    builder.arguments({arguments.begin(), arguments.end()})
        .exit_signals(exit_signals)
        .plugin(shell::single_instance_plugin(second_instance))
        .plugin(shell::autostart_plugin({std::string(background_argument)}))
        .plugin(shell::global_shortcut_plugin())
        .setup([](shell::ShellApplication& app) { return setup(app); })
        .on_window_event(hide_on_close)
        .on_command(dispatch_command, runs_at_once)
        .key_synthesisers(std::make_unique<x11::KeySynthesiserFactory>())
        .pasteboards(std::make_shared<x11::PasteboardProvider>());
    if (std::ranges::find(arguments, automation_argument) != arguments.end()) {
        builder.automation(std::string(automation_browser_name));
    }

    auto context = build_app_context_on_own_thread(shell::embedded_page_assets());
    if (!context) {
        write_stderr(context.error() + "\n");
        return EXIT_FAILURE;
    }

    auto app = std::move(builder).build(std::move(*context));
    if (!app) {
        switch (app.error().kind) {
            case shell::BuildError::Kind::handed_over:
                return EXIT_SUCCESS;
            case shell::BuildError::Kind::launch_too_long:
                write_stderr(launch_too_long_line);
                return EXIT_FAILURE;
            case shell::BuildError::Kind::failed:
                break;
        }
        write_stderr(start_failed_line);
        return EXIT_SUCCESS;
    }
    const int status = (*app)->run(on_run_event);
    // No command task or second launch still running on the runtime may outlive the application
    // it was handed; then the application (windows, shared state, store) goes, here on the main
    // thread, with whatever those threads posted to the main thread after its loop had ended.
    runtime.shutdown();
    app->reset();
    return status;
}

int bin_main(std::span<const std::string> arguments, const session::ExitSignals& exit_signals) {
    memory::return_large_blocks_to_the_system();
    set_overlay_scrolling_off();
    shell::prefer_cpu_drawing_without_gpu();
    rt::Runtime runtime;
    const int status = run(runtime, arguments, exit_signals);
    // Every thread of the runtime has ended here (also when the application was never built),
    // before the libraries' exit handlers run.
    runtime.shutdown();
    return status;
}

}  // namespace qm
