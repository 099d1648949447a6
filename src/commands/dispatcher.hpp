#pragma once

#include <string_view>

#include "platform/application.hpp"
#include "platform/command_call.hpp"

namespace qm {

// The program's command handler, called by the shell on the thread that delivers the page's
// calls. Recognises the sixteen command names, byte for byte. Twelve become tasks on the
// runtime's workers and the four short ones ("hide_window", "retry_capture",
// "get_capture_status", "quit_app") run before it returns; either way the command answers through
// the call's responder, exactly once, and true is returned. For any other name it returns false
// and leaves the call untouched, for the shell to refuse.
bool dispatch_command(Application& app, CommandCall& call);

// Whether `name` is one of the commands that run at once on the delivering thread.
bool runs_at_once(std::string_view name);

}  // namespace qm
