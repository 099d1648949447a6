// A second program around the shell, for the tests that need a process of its own:
//   shell_probe setup-fails          a setup hook that fails ends the process with the report
//   shell_probe second-launch ARG…   a launch while another instance runs hands over and ends
// Standard error goes to standard output so a test reads both from one pipe.

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "runtime/runtime.hpp"
#include "shell/shell_builder.hpp"
#include "shell/shell_plugins.hpp"
#include "support/test_app_context.hpp"

int main(int argc, char** argv) {
    ::dup2(1, 2);
    if (argc < 2) {
        return 64;
    }
    const std::string_view mode = argv[1];
    qm::rt::Runtime runtime(1, 1);
    qm::shell::ShellBuilder builder(runtime);
    builder.arguments({argv, argv + argc});
    if (mode == "setup-fails") {
        builder.setup([](qm::shell::ShellApplication&) -> std::expected<void, std::string> {
            return std::unexpected("the history database was made by a newer version");
        });
    } else if (mode == "second-launch") {
        builder.plugin(qm::shell::single_instance_plugin({}))
            .plugin(qm::shell::global_shortcut_plugin())
            .setup([](qm::shell::ShellApplication& app) -> std::expected<void, std::string> {
                return app.global_shortcuts().register_shortcut("Super+Shift+V", {}, {}, {});
            });
    } else {
        return 64;
    }
    auto app = std::move(builder).build(qm::test::app_context({}));
    if (!app) {
        std::printf(
            "%s: %s\n",
            app.error().kind == qm::shell::BuildError::Kind::handed_over ? "handed over" : "failed",
            app.error().what.c_str());
        runtime.shutdown();
        return 0;
    }
    const int status = (*app)->run([](qm::Application& a, const qm::shell::RunEvent& event) {
        if (event.kind == qm::shell::RunEvent::Kind::ready) {
            std::printf("ready\n");
            a.exit(5);
        }
    });
    app->reset();
    runtime.shutdown();
    return status;
}
