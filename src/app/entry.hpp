#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qm::rt {
class Runtime;
}
namespace qm::session {
class ExitSignals;
}

namespace qm {

// Printed when the application cannot be built; the process still ends with status 0.
inline constexpr std::string_view start_failed_line =
    "Quillmarch could not start. Check app-data access and desktop support.\n";
// Printed by a second launch whose arguments are too long to hand to the running instance; the
// process ends with status 1 and the running instance is left as it was.
inline constexpr std::string_view launch_too_long_line =
    "This launch's arguments are too long to hand to the running Quillmarch.\n";
// Test mode: lets a WebDriver session drive the window's page (see the README).
inline constexpr std::string_view automation_argument = "--automation";
// The name the automation session gives itself; a WebDriver client asks for it as browserName.
inline constexpr std::string_view automation_browser_name = "Quillmarch";

// Prepares the environment and runs the program; returns the process's exit status. The exit
// signals are the process's, taken before anything else.
int bin_main(std::span<const std::string> arguments, const session::ExitSignals& exit_signals);

// Builds the application on the process's runtime and runs its event loop until it ends (an exit
// signal ends it as "quit_app" does, also before the loop runs); then shuts the runtime down
// before the application goes. Returns the loop's exit status, or 0 when the application could
// not be built (after saying so) or a second launch handed over to the running instance, or 1
// when a second launch's arguments were too long to hand over (after saying so).
int run(rt::Runtime& runtime, std::span<const std::string> arguments,
        const session::ExitSignals& exit_signals);

}  // namespace qm
