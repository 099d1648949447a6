#pragma once

#include <memory>
#include <span>

#include "platform/command_call.hpp"
#include "shell/app_context.hpp"
#include "shell/plugin.hpp"
#include "shell/shell_application.hpp"
#include "shell/web/event_listeners.hpp"

namespace qm::shell {

// Where the page's calls go.
struct CallRoutes {
    ShellApplication& app;
    const AppContext& context;  // its capability and permission catalogue
    EventListeners& listeners;  // the event plug-in's subscriptions
    std::span<const std::unique_ptr<Plugin>> plugins;
    const CommandHandler& commands;
};

// Routes one page call that passed the bridge's checks, on the main thread. A plug-in command
// ("plugin:<plugin>|<command>") must be allowed by the page's capability for the calling window;
// then the event plug-in's "listen" and "unlisten" go to the page's subscriptions and every other
// one to the plug-in of that name. Every other name goes to the program's command handler. A
// call that nobody takes is refused as unknown.
void route_call(CommandCall& call, const CallRoutes& routes);

}  // namespace qm::shell
