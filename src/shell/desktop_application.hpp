#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/exit_signals.hpp"
#include "shell/glib/gobject_ptr.hpp"
#include "shell/glib/main_thread.hpp"
#include "shell/plugin.hpp"
#include "shell/shell_application.hpp"
#include "shell/shell_window.hpp"
#include "shell/web/call_slots.hpp"
#include "shell/web/handed_back_keys.hpp"
#include "shell/web/page_events.hpp"
#include "shell/web/page_recovery.hpp"
#include "shell/web/web_context.hpp"

namespace qm::shell {

// What the builder hands to the application it makes.
struct ApplicationParts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    // The "global-shortcut" plug-in among `plugins`; none when it is not registered.
    GlobalShortcuts* shortcuts = nullptr;
    SetupHook setup;
    WindowEventHandler on_window_event;
    CommandHandler on_command;
    // The commands that run at once: their calls never wait for one of the bridge's slots.
    std::function<bool(std::string_view)> runs_at_once;
    CallBounds bridge_bounds;
    std::unique_ptr<KeySynthesiserFactory> key_synthesisers;
    std::shared_ptr<PasteboardProvider> pasteboards;
    std::vector<std::string> arguments;
    std::string automation_browser;  // empty: no automation
    // The signals that ask the program to end; none: they are left to the process.
    std::optional<session::ExitSignals> exit_signals;
};

// The application on GTK and WebKitGTK: its configured windows, each with a view of the page in
// one web context, its event loop from the setup hook to the exit run event, and its plug-ins.
class DesktopApplication final : public ShellApplication {
  public:
    DesktopApplication(rt::Runtime& runtime, AppContext context, ApplicationParts parts);
    ~DesktopApplication() override;
    DesktopApplication(const DesktopApplication&) = delete;
    DesktopApplication& operator=(const DesktopApplication&) = delete;

    // Sets the plug-ins up in order; stops at the first failure or hand-over.
    std::expected<void, BuildError> initialise_plugins();

    std::shared_ptr<Window> window(std::string_view label) override;
    const AppHandle& handle() const override { return handle_; }
    rt::Runtime& runtime() override { return runtime_; }
    KeySynthesiserFactory& key_synthesisers() override { return *parts_.key_synthesisers; }
    void run_on_main_thread(std::move_only_function<void()> task) override;
    std::expected<void, WindowError> hide() override { return {}; }
    void exit(int status) override;

    bool exit_requested() const override;
    GlobalShortcuts& global_shortcuts() override;
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;
    const std::vector<std::string>& arguments() const override { return parts_.arguments; }
    const AppContext& context() const override { return context_; }
    int run(RunEventHandler on_run_event) override;

    // Test hooks: how many of the page's calls hold or wait for a slot right now, and the bytes of
    // the waiting ones' bodies.
    std::uint64_t bridge_calls() const { return call_slots_->contenders(); }
    std::size_t bridge_waiting_bytes() const { return call_slots_->waiting_bytes(); }

  private:
    // The page's web context; made when the application runs, since the display is opened only
    // after the plug-ins have been set up.
    void create_web_context();
    void create_windows();
    void on_window_event(ShellWindow& window, WindowEvent& event);
    // The page's process of `view` ended: its calls are let go of, and the page (`uri`) is loaded
    // again unless it keeps ending.
    void on_page_process_ended(WebKitWebView* view, const std::string& uri, std::string_view how);
    void deliver_run_event(RunEvent event);
    // Runs the event loop until an exit is requested, with the exit signals watched meanwhile.
    void run_loop();
    void request_exit(int status);
    // Requests the exit that an exit signal asks for, if one has arrived since the last look.
    void exit_on_signal();
    // Takes an exit signal that has arrived (exit_on_signal), then answers whether an exit has been
    // requested.
    bool exit_requested_after_signals();
    void finish();

    rt::Runtime& runtime_;
    AppContext context_;
    ApplicationParts parts_;
    std::shared_ptr<MainThread> main_thread_ = std::make_shared<MainThread>();
    AppHandle handle_;
    PageEvents page_events_;
    // The bridge's calls in flight.
    std::shared_ptr<CallSlots> call_slots_;
    PageRecovery page_recovery_;
    // Key presses the page answered after the window hid; while the loop runs.
    std::optional<HandedBackKeys> handed_back_keys_;
    GObjectPtr<WebKitWebContext> web_context_;
    WebKitWebView* main_view_ = nullptr;
    mutable std::mutex windows_mutex_;
    std::vector<std::shared_ptr<ShellWindow>> windows_;
    RunEventHandler on_run_event_;
    GMainLoop* loop_ = nullptr;
    bool exit_requested_ = false;
    int exit_status_ = 0;
    bool finished_ = false;
};

}  // namespace qm::shell
