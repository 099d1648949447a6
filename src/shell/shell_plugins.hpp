#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/global_shortcuts.hpp"
#include "shell/plugin.hpp"

namespace qm::shell {

// A second launch of the program as the running instance learns of it.
struct SecondLaunch {
    std::vector<std::string> arguments;  // the program path first
    std::string working_directory;
};
using SecondLaunchHandler = std::function<void(Application&, SecondLaunch)>;

// "single-instance": the first launch of a user listens on a Unix-domain socket; a later launch
// hands its arguments and working directory over and its build ends (BuildError::handed_over)
// before any later plug-in is set up. A later launch whose arguments are too long to hand over
// (more than 64 KiB with the working directory) sends nothing and its build ends there too
// (BuildError::launch_too_long). `handler` runs in the first instance on a worker of the
// runtime, once per second launch, after the main thread has come to it: never while the setup
// hook holds the main thread.
std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchHandler handler);

// "autostart": start at login through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<product name>.desktop, which runs this executable with
// `launch_arguments`. Page commands: is_enabled, enable, disable.
std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> launch_arguments);

class KeyGrabShortcuts;

// "global-shortcut": system-wide shortcuts through the X server's key grabs; registered later
// through ShellApplication::global_shortcuts(). No page commands.
class GlobalShortcutPlugin final : public Plugin, public GlobalShortcuts {
  public:
    GlobalShortcutPlugin();
    ~GlobalShortcutPlugin() override;

    std::string_view name() const override { return "global-shortcut"; }
    std::expected<PluginStart, std::string> initialise(ShellApplication& app) override;
    std::expected<void, std::string> register_shortcut(std::string_view shortcut, Handler handler,
                                                       LostHandler lost,
                                                       RestoredHandler restored) override;
    void shut_down() override;

  private:
    std::unique_ptr<KeyGrabShortcuts> shortcuts_;
};
std::unique_ptr<GlobalShortcutPlugin> global_shortcut_plugin();

}  // namespace qm::shell
