/*
 * Carries the application through its life on the main thread: web context, windows, setup hook,
 * ready event, GLib loop, exit event and tear-down. run drives these steps and looks for an exit
 * request between them, so an early request skips what is left; plug-ins are initialised by a
 * separate call. Exits asked for by windows, signals or other code meet in request_exit, which
 * acts once. Page requests enter through the web context's handlers, which read the main view at
 * the time of the request. Tear-down is split between finish and the destructor, and its order
 * matters.
 */
#include "shell/desktop_application.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "runtime/runtime.hpp"
#include "session/data_dir.hpp"
#include "shell/bridge_router.hpp"
#include "shell/web/automation.hpp"
#include "shell/web/page_requests.hpp"
#include "shell/web/view_policy.hpp"
#include "shell/web/web_view.hpp"
#include "util/memory.hpp"

namespace qm::shell {

namespace {

// Lets global_shortcuts return a reference even when the parts hold no shortcut service: a
// registration then fails with an error instead of meeting a null pointer.
class UnregisteredShortcuts final : public GlobalShortcuts {
  public:
    std::expected<void, std::string> register_shortcut(std::string_view, Handler, LostHandler,
                                                       RestoredHandler) override {
        return std::unexpected("the global-shortcut plug-in is not registered");
    }
};

}  // namespace

// The initialisers read parts_, since the parameter has already been moved from. page_events_ gets
// a function instead of a view because no view exists yet and main_view_ changes later. The
// runtime is held by reference and must outlive this object.
DesktopApplication::DesktopApplication(rt::Runtime& runtime, AppContext context,
                                       ApplicationParts parts)
    : runtime_(runtime),
      context_(std::move(context)),
      parts_(std::move(parts)),
      page_events_(main_thread_, [this] { return main_view_; }),
      // After a storm of calls the heap goes back to the system, away from the main thread.
      call_slots_(std::make_shared<CallSlots>(
          parts_.bridge_bounds, main_thread_, [&blocking = runtime.blocking()] {
              blocking.post("heap give-back", [] { memory::give_back_free_heap(); });
          })) {
    handle_.registry = std::make_shared<StateRegistry>();
    handle_.events = page_events_.sink();
    handle_.pasteboards = parts_.pasteboards;
}

void DesktopApplication::create_web_context() {
    web_context_ = make_web_context(PageSchemes{
        .page =
            [this](WebKitURISchemeRequest* request) {
                answer_page_request(request, context_.assets, context_.security_policy);
            },
        .bridge =
            [this](WebKitURISchemeRequest* request) {
                // Built anew for each request, so the view and the caller are those of the moment;
                // the caller is null once the first window is destroyed. front() needs at least
                // one configured window.
                answer_bridge_request(
                    request, BridgeService{
                                 .own_view = main_view_,
                                 .main_thread = main_thread_,
                                 .blocking = runtime_.blocking(),
                                 .slots = call_slots_,
                                 .caller = window(context_.windows.front().label),
                                 .route =
                                     [this](CommandCall& call) {
                                         route_call(
                                             call,
                                             CallRoutes{*this, context_, page_events_.listeners(),
                                                        parts_.plugins, parts_.on_command});
                                     },
                                 .runs_at_once = parts_.runs_at_once,
                             });
            },
        .asset =
            [this](WebKitURISchemeRequest* request) {
                answer_asset_request(request, main_view_, main_thread_, runtime_.blocking(),
                                     context_.asset_scope, app_data_dir());
            },
    });
    if (!parts_.automation_browser.empty()) {
        // Automation must be allowed before any view exists; the session drives the main view.
        const auto& version = context_.package.version;
        allow_automation(web_context_.get(),
                         AutomationTarget{parts_.automation_browser, version.major, version.minor,
                                          version.patch, [this] { return main_view_; }});
    }
}

// After a completed run, finish returns at once; it does the work here when run was not reached,
// such as after a plug-in stopped the start.
DesktopApplication::~DesktopApplication() {
    finish();
    // What other threads posted after the loop ended (a command's answer holding its web request,
    // a window request holding its window) goes here, on the main thread, before the web context.
    main_thread_->discard_refused();
    web_context_.reset();
}

std::expected<void, BuildError> DesktopApplication::initialise_plugins() {
    // The first plug-in that fails or ends the start keeps the later ones from being initialised.
    // finish still calls shut_down on the whole list, so a plug-in must accept shut_down without a
    // prior initialise.
    for (const auto& plugin : parts_.plugins) {
        auto started = plugin->initialise(*this);
        if (!started) {
            return std::unexpected(BuildError{
                BuildError::Kind::failed, std::string(plugin->name()) + ": " + started.error()});
        }
        if (*started == PluginStart::end_process) {
            return std::unexpected(BuildError{BuildError::Kind::handed_over, {}});
        }
        if (*started == PluginStart::launch_too_long) {
            return std::unexpected(BuildError{BuildError::Kind::launch_too_long, {}});
        }
    }
    return {};
}

void DesktopApplication::create_windows() {
    const bool automation = !parts_.automation_browser.empty();
    for (const auto& config : context_.windows) {
        const std::string uri = std::string(page_prefix) + config.url;
        GtkWidget* view = make_page_view(
            web_context_.get(), automation,
            PageViewEvents{
                // A page that is reloaded or left loses its subscriptions, and lets go of its
                // calls.
                .load_started =
                    [this] {
                        page_events_.listeners().clear();
                        call_slots_->end_page();
                    },
                .closed = [this] { request_exit(0); },
                .process_ended =
                    [this, uri](WebKitWebView* ended, std::string_view how) {
                        on_page_process_ended(ended, uri, how);
                    },
            });
        auto window = ShellWindow::create(
            main_thread_, config, context_.default_icon, view,
            [this](ShellWindow& w, WindowEvent& event) { on_window_event(w, event); });
        // The first configured window supplies the main view, which the bridge and page events
        // use. It is set before its page starts to load, so that the page's first requests find
        // it.
        if (main_view_ == nullptr) {
            main_view_ = WEBKIT_WEB_VIEW(view);
        }
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
        // window() reads this list under the same lock. Only the insertion is locked, because
        // callbacks during creation or loading may need the mutex themselves.
        std::lock_guard lock(windows_mutex_);
        windows_.push_back(std::move(window));
    }
}

void DesktopApplication::on_window_event(ShellWindow& window, WindowEvent& event) {
    // The program's handler goes first, so on destruction it still runs before main_view_ is
    // cleared.
    if (parts_.on_window_event) {
        parts_.on_window_event(window, event);
    }
    if (event.kind() != WindowEvent::Kind::destroyed) {
        return;
    }
    // Whoever asks for the main view from now on gets null instead of a widget that is going away.
    if (gtk_bin_get_child(GTK_BIN(window.gtk_window())) == GTK_WIDGET(main_view_)) {
        main_view_ = nullptr;
    }
    std::lock_guard lock(windows_mutex_);
    const bool all_gone =
        std::ranges::all_of(windows_, [](const auto& w) { return w->destroyed(); });
    // In finish the list is already empty, which makes all_gone true, so finished_ is what
    // prevents another exit request. The request is posted because the lock is held here, and a
    // run-event handler that calls window() would take it again.
    if (all_gone && !finished_) {
        // The last window closed: the application ends, as after any exit request.
        main_thread_->post([this] { request_exit(0); });
    }
}

void DesktopApplication::on_page_process_ended(WebKitWebView* view, const std::string& uri,
                                               std::string_view how) {
    if (exit_requested_ || finished_) {
        return;  // the run is ending: nothing is to be shown any more
    }
    // Starting a load clears these too, but no load follows when load_again is false.
    call_slots_->end_page();
    page_events_.listeners().clear();
    const bool load_again = page_recovery_.load_again_after_end(std::chrono::steady_clock::now());
    const std::string line =
        page_process_ended_line(how, load_again, page_recovery_.recent_ends(),
                                page_recovery_.policy().within, static_cast<long>(::getpid()));
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (load_again) {
        webkit_web_view_load_uri(view, uri.c_str());
    }
}

std::shared_ptr<Window> DesktopApplication::window(std::string_view label) {
    // Destroyed windows stay in the list until finish, hence the second test. The returned pointer
    // shares ownership, so the window object outlives the lock; an unknown label gives null.
    std::lock_guard lock(windows_mutex_);
    for (const auto& window : windows_) {
        if (window->label() == label && !window->destroyed()) {
            return window;
        }
    }
    return nullptr;
}

void DesktopApplication::run_on_main_thread(std::move_only_function<void()> task) {
    main_thread_->post(std::move(task));
}

void DesktopApplication::exit(int status) {
    main_thread_->post([this, status] { request_exit(status); });
}

// The first request wins: after a request with status 3, a later one with 0 changes nothing and
// run returns 3.
void DesktopApplication::request_exit(int status) {
    if (exit_requested_) {
        return;
    }
    // Set before the event is delivered, so a handler that leads back here returns at once instead
    // of recursing.
    exit_requested_ = true;
    exit_status_ = status;
    deliver_run_event(RunEvent{RunEvent::Kind::exit_requested, status});
    // Before the loop exists there is nothing to quit; the checks in run see the flag instead.
    if (loop_ != nullptr) {
        g_main_loop_quit(loop_);
    }
}

void DesktopApplication::deliver_run_event(RunEvent event) {
    if (on_run_event_) {
        on_run_event_(*this, event);
    }
}

GlobalShortcuts& DesktopApplication::global_shortcuts() {
    if (parts_.shortcuts != nullptr) {
        return *parts_.shortcuts;
    }
    static UnregisteredShortcuts none;
    return none;
}

std::expected<std::filesystem::path, std::string> DesktopApplication::app_data_dir() const {
    return session::app_data_dir(context_.identifier);
}

bool DesktopApplication::exit_requested() const {
    // Only looks at a pending signal. exit_requested_after_signals consumes it and turns it into a
    // request, with its run event.
    return exit_requested_ || (parts_.exit_signals && parts_.exit_signals->pending());
}

void DesktopApplication::exit_on_signal() {
    // A signal that asks the program to end requests an exit as "quit_app" does.
    if (parts_.exit_signals && parts_.exit_signals->consume()) {
        request_exit(0);
    }
}

bool DesktopApplication::exit_requested_after_signals() {
    exit_on_signal();
    return exit_requested_;
}

int DesktopApplication::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    // An exit asked for before now (a signal during the build) ends the run before it starts: no
    // page, no windows, no setup.
    if (!exit_requested_after_signals()) {
        create_web_context();
        handed_back_keys_.emplace();
        create_windows();
    }
    // The hook runs after the windows are created, so it can find them by label. The check is
    // repeated because a signal may have come in meanwhile.
    if (parts_.setup && !exit_requested_after_signals()) {
        auto done = parts_.setup(*this);
        if (!done) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         done.error().c_str());
            std::fflush(stderr);
            // At once: no run event, no clean-up, threads the hook started end with the process.
            std::_Exit(1);
        }
    }
    if (!exit_requested_after_signals()) {
        deliver_run_event(RunEvent{RunEvent::Kind::ready, 0});
    }
    // A request made during the ready event found no loop to quit, so the loop must not be started
    // after it.
    if (!exit_requested_after_signals()) {
        run_loop();
    }
    // Delivered before finish, while the plug-ins and windows are still there, and also when an
    // early request skipped the loop.
    deliver_run_event(RunEvent{RunEvent::Kind::exit, exit_status_});
    finish();
    return exit_status_;
}

void DesktopApplication::run_loop() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    unsigned watch = 0;
    if (parts_.exit_signals) {
        watch = g_unix_fd_add(
            parts_.exit_signals->descriptor(), G_IO_IN,
            [](gint, GIOCondition, gpointer self) -> gboolean {
                static_cast<DesktopApplication*>(self)->exit_on_signal();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    g_main_loop_run(loop_);
    // GLib source ids are greater than zero, so zero means that no watch was added.
    if (watch != 0) {
        g_source_remove(watch);
    }
    // loop_ becomes null before the reference is dropped, so a later request_exit cannot quit a
    // freed loop.
    g_main_loop_unref(std::exchange(loop_, nullptr));
}

void DesktopApplication::finish() {
    if (finished_) {
        return;
    }
    // Set first, because the steps below can cause window events and page-process ends, and those
    // handlers test this flag. It also makes a second call harmless.
    finished_ = true;
    // In reverse order, so a plug-in shuts down before those that were initialised ahead of it.
    for (auto it = parts_.plugins.rbegin(); it != parts_.plugins.rend(); ++it) {
        (*it)->shut_down();
    }
    // The calls that still wait for a slot are answered here, on the main thread, as refused.
    call_slots_->end_page();
    main_thread_->close();
    std::vector<std::shared_ptr<ShellWindow>> windows;
    {
        // The windows move to a local list and are destroyed after the lock is released, since
        // on_window_event takes the same mutex for a destroyed window. From the swap on, window()
        // finds nothing.
        std::lock_guard lock(windows_mutex_);
        windows.swap(windows_);
    }
    main_view_ = nullptr;
    handed_back_keys_.reset();
    for (const auto& window : windows) {
        window->destroy();
    }
    windows.clear();
    // Handles what the destruction left in the GLib queue while this object and the web context
    // still exist; FALSE keeps it from waiting for new events.
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

}  // namespace qm::shell
