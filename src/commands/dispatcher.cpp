#include "commands/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "commands/history_commands.hpp"
#include "commands/invocation.hpp"
#include "commands/paste_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/window_commands.hpp"
#include "runtime/runtime.hpp"

namespace qm {
namespace {

enum class Runs { task, at_once };

struct Command {
    std::string_view name;
    Runs runs;
    void (*body)(Invocation&);
};

constexpr std::array<Command, 16> command_table{{
    {"list_history", Runs::task, commands::list_history},
    {"capture_text", Runs::task, commands::capture_text},
    {"edit_text", Runs::task, commands::edit_text},
    {"delete_history", Runs::task, commands::delete_history},
    {"set_pinned", Runs::task, commands::set_pinned},
    {"clear_history", Runs::task, commands::clear_history},
    {"get_settings", Runs::task, commands::get_settings},
    {"set_settings", Runs::task, commands::set_settings},
    {"get_retention", Runs::task, commands::get_retention},
    {"set_retention", Runs::task, commands::set_retention},
    {"stage_selection", Runs::task, commands::stage_selection},
    {"paste_entries", Runs::task, commands::paste_entries},
    {"hide_window", Runs::at_once, commands::hide_window},
    {"retry_capture", Runs::at_once, commands::retry_capture},
    {"get_capture_status", Runs::at_once, commands::get_capture_status},
    {"quit_app", Runs::at_once, commands::quit_app},
}};

}  // namespace

bool dispatch_command(Application& app, CommandCall& call) {
    const auto command =
        std::ranges::find(command_table, std::string_view(call.name), &Command::name);
    if (command == command_table.end()) {
        return false;
    }
    if (command->runs == Runs::at_once) {
        Invocation invocation(app, call);
        command->body(invocation);
        return true;
    }
    // Nobody waits for the task. Should the runtime be shutting down, the call is dropped with
    // its responder, which then answers the page on its own.
    app.runtime().workers().submit([&app, body = command->body, owned = std::move(call)]() mutable {
        Invocation invocation(app, owned);
        body(invocation);
    });
    return true;
}

}  // namespace qm
