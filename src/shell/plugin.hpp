#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/command_call.hpp"

namespace qm::shell {

class ShellApplication;

// What a plug-in's start-up asks of the application being built.
enum class PluginStart {
    go_on,
    // This process has handed its work to another one (a second launch): the build stops, no
    // later plug-in is set up, and the process ends with status 0.
    end_process,
    // This process is a second launch whose arguments are too long to hand to the running
    // instance, which was sent nothing: the build stops as for end_process, and the process ends
    // with a failure status after saying so.
    launch_too_long,
};

// A service of the shell, set up when the application is built, in the order of registration.
// Its page commands are "plugin:<name>|<command>", subject to the page's capability.
class Plugin {
  public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;
    // Called once on the main thread while the application is built, before the display is opened:
    // a plug-in uses the display only later (in its page commands or when the setup hook calls
    // it). A failure fails the build.
    virtual std::expected<PluginStart, std::string> initialise(ShellApplication& app) = 0;
    // A page's call of "plugin:<name>|<command>" that the capability allowed, on the main thread.
    // Returns false, leaving the call untouched, when `command` is none of the plug-in's; else it
    // answers through the call's responder (now or later, from any thread).
    virtual bool handle_command(ShellApplication& app, std::string_view command,
                                CommandCall& call) {
        (void)app;
        (void)command;
        (void)call;
        return false;
    }
    // Called once on the main thread after the exit run event has been handled.
    virtual void shut_down() {}
};

}  // namespace qm::shell
