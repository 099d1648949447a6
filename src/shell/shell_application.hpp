#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/command_call.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/window.hpp"
#include "shell/app_context.hpp"
#include "shell/window_event.hpp"

namespace qm::shell {

// An event of the event loop, handed to the run-event callback on the main thread.
struct RunEvent {
    enum class Kind {
        ready,           // the loop runs; the windows exist and the setup hook has returned
        exit_requested,  // an exit was asked for (a command, the window manager); never prevented
        exit,            // the loop has ended; delivered once, last of all
    };
    Kind kind = Kind::ready;
    // The status the process will end with (exit_requested and exit).
    int exit_status = 0;
};

// The running application on this desktop: the back end's Application and the services that only
// the program's entry and setup step use.
class ShellApplication : public Application {
  public:
    using RunEventHandler = std::function<void(Application&, const RunEvent&)>;

    // The system-wide shortcuts of the "global-shortcut" plug-in; when that plug-in is not
    // registered every registration fails with a text saying so.
    virtual GlobalShortcuts& global_shortcuts() = 0;
    // $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>); not created here.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    // The process's arguments, the program path first.
    virtual const std::vector<std::string>& arguments() const = 0;
    // The application context the application was built from.
    virtual const AppContext& context() const = 0;
    // Whether the application is ending: an exit has been requested on the main thread, or one of
    // the exit signals that the application was given has arrived (the run then requests an exit
    // with status 0 at its next step, as "quit_app" does). Only asks: the setup hook asks it to
    // stop early. Main thread only.
    virtual bool exit_requested() const = 0;
    // Creates the configured windows (hidden unless configured visible) with their pages, calls
    // the setup hook, then runs the event loop until an exit is requested; delivers the exit run
    // event last and returns the exit status. An exit requested before the loop runs (an exit
    // signal during the build, say) ends the run there: no windows or setup hook if it came before
    // them, never the ready event or the loop. A failing setup hook ends the process at once: a
    // report on standard error ("Failed to setup app: error encountered during setup hook: "
    // followed by the hook's text) and status 1, without any run event. Main thread only; once.
    virtual int run(RunEventHandler on_run_event) = 0;
};

using SetupHook = std::function<std::expected<void, std::string>(ShellApplication&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
// Returns false, leaving the call untouched, when the name is none of the program's commands.
using CommandHandler = std::function<bool(Application&, CommandCall&)>;

// Why the application was not built.
struct BuildError {
    enum class Kind {
        failed,       // the desktop or a plug-in could not be set up
        handed_over,  // a second launch handed its arguments to the running instance: end with 0
        // a second launch's arguments are too long to hand to the running instance, which was
        // left untouched: say so and end with a failure status
        launch_too_long,
    };
    Kind kind = Kind::failed;
    std::string what;
};

}  // namespace qm::shell
