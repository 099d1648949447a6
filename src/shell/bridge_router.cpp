/*
 * Decides who answers a page call. A plug-in command must first pass the capability check, and
 * then goes to the event subscriptions or is offered to the plug-ins; any other name skips that
 * check and goes to the program's handler. Refusals for lack of permission and for unknown names
 * carry different texts.
 */
#include "shell/bridge_router.hpp"

#include "shell/web/bridge_call.hpp"
#include "util/call_arguments.hpp"

namespace qm::shell {

namespace {

std::string not_allowed(const AppContext& context, std::string_view command) {
    std::string text =
        std::string(command) + " not allowed on window \"main\" by the page's capability";
    const auto permissions = context.catalogue.permissions_for(command);
    if (!permissions.empty()) {
        text += "; permissions associated with this command: ";
        for (std::size_t i = 0; i < permissions.size(); ++i) {
            text += (i ? ", " : "") + permissions[i];
        }
    }
    return text;
}

}  // namespace

void route_call(CommandCall& call, const CallRoutes& routes) {
    if (const auto plugin = split_plugin_command(call.name)) {
        // A call without a window is checked under the empty label.
        const std::string label = call.window ? std::string(call.window->label()) : std::string();
        if (!routes.context.capability.allows(label, call.name)) {
            call.responder->reject_text(not_allowed(routes.context, call.name));
            return;
        }
        // This branch ends in a return, so a call for "event" is not offered to the plug-in list.
        if (plugin->plugin == "event") {
            auto answer = plugin->command == "listen" ? routes.listeners.listen(call.arguments)
                          : plugin->command == "unlisten"
                              ? routes.listeners.unlisten(call.arguments)
                              : std::unexpected(command_not_found_text(call.name));
            if (answer) {
                call.responder->resolve(std::move(*answer));
            } else {
                call.responder->reject_text(std::move(answer.error()));
            }
            return;
        }
        for (const auto& candidate : routes.plugins) {
            // False means not taken and the search goes on; after true, nothing here answers the
            // call.
            if (candidate->name() == plugin->plugin &&
                candidate->handle_command(routes.app, plugin->command, call)) {
                return;
            }
        }
        call.responder->reject_text(command_not_found_text(call.name));
        return;
    }
    if (routes.commands && routes.commands(routes.app, call)) {
        return;
    }
    // The handler had the call by reference and may have moved the responder out.
    if (call.responder) {
        call.responder->reject_text(command_not_found_text(call.name));
    }
}

}  // namespace qm::shell
