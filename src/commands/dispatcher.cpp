#include "commands/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "commands/history_commands.hpp"
#include "commands/invocation.hpp"
#include "commands/paste_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/window_commands.hpp"
#include "runtime/runtime.hpp"

namespace qm {
namespace {

// A task command is a coroutine that the workers run and that holds no worker while it waits; an
// at-once command runs on the thread that delivers the call, before the dispatcher returns.
using TaskBody = rt::Task<void> (*)(Invocation&);
using AtOnceBody = void (*)(Invocation&);
using Body = std::variant<TaskBody, AtOnceBody>;

constexpr Body as_task(TaskBody body) {
    return body;
}
constexpr Body at_once(AtOnceBody body) {
    return body;
}

struct Command {
    std::string_view name;
    Body body;
};

constexpr std::array<Command, 16> command_table{{
    {"list_history", as_task(commands::list_history)},
    {"capture_text", as_task(commands::capture_text)},
    {"edit_text", as_task(commands::edit_text)},
    {"delete_history", as_task(commands::delete_history)},
    {"set_pinned", as_task(commands::set_pinned)},
    {"clear_history", as_task(commands::clear_history)},
    {"get_settings", as_task(commands::get_settings)},
    {"set_settings", as_task(commands::set_settings)},
    {"get_retention", as_task(commands::get_retention)},
    {"set_retention", as_task(commands::set_retention)},
    {"stage_selection", as_task(commands::stage_selection)},
    {"paste_entries", as_task(commands::paste_entries)},
    {"hide_window", at_once(commands::hide_window)},
    {"retry_capture", at_once(commands::retry_capture)},
    {"get_capture_status", at_once(commands::get_capture_status)},
    {"quit_app", at_once(commands::quit_app)},
}};

const Command* find_command(std::string_view name) {
    const auto command = std::ranges::find(command_table, name, &Command::name);
    return command == command_table.end() ? nullptr : &*command;
}

}  // namespace

bool runs_at_once(std::string_view name) {
    const Command* command = find_command(name);
    return command != nullptr && std::holds_alternative<AtOnceBody>(command->body);
}

bool dispatch_command(Application& app, CommandCall& call) {
    const Command* command = find_command(call.name);
    if (command == nullptr) {
        return false;
    }
    if (const auto* body = std::get_if<AtOnceBody>(&command->body)) {
        Invocation invocation(app, call);
        (*body)(invocation);
        return true;
    }
    // Nobody waits for the task. Should the runtime be shutting down, the call is dropped with
    // its responder, which then answers the page on its own.
    app.runtime().workers().spawn(command->name,
                                  [&app, body = std::get<TaskBody>(command->body),
                                   owned = std::move(call)]() mutable -> rt::Task<void> {
                                      Invocation invocation(app, owned);
                                      co_await body(invocation);
                                  });
    return true;
}

}  // namespace qm
