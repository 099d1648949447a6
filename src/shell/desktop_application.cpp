#include "shell/desktop_application.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/runtime.hpp"
#include "session/data_dir.hpp"
#include "shell/web/asset_service.hpp"
#include "shell/web/bridge_call.hpp"
#include "shell/web/bridge_script.hpp"
#include "shell/web/page_responder.hpp"
#include "shell/web/page_service.hpp"
#include "shell/web/scheme_reply.hpp"
#include "shell/web/uri_path.hpp"

namespace qm::shell {

namespace {

constexpr std::string_view page_prefix = "app://localhost/";

// Back-end events reach the page on the main thread, in the order they were emitted.
class PageEventSink final : public EventSink {
  public:
    using Deliver = std::function<void(const std::string&, const std::string&)>;
    PageEventSink(std::shared_ptr<MainThread> main_thread, Deliver deliver)
        : main_thread_(std::move(main_thread)), deliver_(std::move(deliver)) {}

    void emit(std::string_view event, std::string json_payload) override {
        main_thread_->post([this, event = std::string(event), payload = std::move(json_payload)] {
            deliver_(event, payload);
        });
    }

  private:
    std::shared_ptr<MainThread> main_thread_;
    Deliver deliver_;
};

class UnregisteredShortcuts final : public GlobalShortcuts {
  public:
    std::expected<void, std::string> register_shortcut(std::string_view, Handler) override {
        return std::unexpected("the global-shortcut plug-in is not registered");
    }
};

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

// The context-menu entries that would leave the page or open the inspector.
bool leaves_page(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return true;
        default:
            return false;
    }
}

// Outside a debug build the context menu keeps its editing entries only.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
#ifdef NDEBUG
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (leaves_page(webkit_context_menu_item_get_stock_action(entry))) {
            webkit_context_menu_remove(menu, entry);
        }
    }
    g_list_free(items);
#else
    (void)menu;
    (void)&leaves_page;
#endif
    return FALSE;
}

}  // namespace

DesktopApplication::DesktopApplication(rt::Runtime& runtime, AppContext context,
                                       ApplicationParts parts)
    : runtime_(runtime), context_(std::move(context)), parts_(std::move(parts)) {
    handle_.registry = std::make_shared<StateRegistry>();
    handle_.events = std::make_shared<PageEventSink>(
        main_thread_, [this](const std::string& event, const std::string& payload) {
            deliver_event(event, payload);
        });
    handle_.pasteboards = parts_.pasteboards;
    make_web_context();
}

DesktopApplication::~DesktopApplication() {
    finish();
    web_context_.reset();
}

std::expected<void, BuildError> DesktopApplication::initialise_plugins() {
    for (const auto& plugin : parts_.plugins) {
        auto started = plugin->initialise(*this);
        if (!started) {
            return std::unexpected(BuildError{
                BuildError::Kind::failed, std::string(plugin->name()) + ": " + started.error()});
        }
        if (*started == PluginStart::end_process) {
            return std::unexpected(BuildError{BuildError::Kind::handed_over, {}});
        }
    }
    return {};
}

void DesktopApplication::make_web_context() {
    web_context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new());
    WebKitWebContext* context = web_context_.get();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"app", "ipc", "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    }
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_web_context_register_uri_scheme(
        context, "app",
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<DesktopApplication*>(data)->serve_page_request(request);
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, "ipc",
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<DesktopApplication*>(data)->serve_bridge_request(request);
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, "asset",
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<DesktopApplication*>(data)->serve_asset_request(request);
        },
        this, nullptr);

    if (!parts_.automation_browser.empty()) {
        // Automation must be allowed before any view exists; the session drives the main view.
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(
            context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                auto& self = *static_cast<DesktopApplication*>(data);
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info, self.parts_.automation_browser.c_str());
                const auto& version = self.context_.package.version;
                webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                                    static_cast<guint64>(version.minor),
                                                    static_cast<guint64>(version.patch));
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                     return static_cast<DesktopApplication*>(data)->main_view_;
                                 }),
                                 data);
            }),
            this);
    }
}

GtkWidget* DesktopApplication::make_web_view() {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string source(bridge_script());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    const gboolean automation = parts_.automation_browser.empty() ? FALSE : TRUE;
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                "user-content-manager", content.get(), "settings", settings.get(),
                                "is-controlled-by-automation", automation, nullptr));

    // The view stays on the program's own page: no other address, no new windows.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) -> gboolean {
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                             return FALSE;
                         }
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         if (uri != nullptr && std::string_view(uri).starts_with(page_prefix)) {
                             webkit_policy_decision_use(decision);
                         } else {
                             webkit_policy_decision_ignore(decision);
                         }
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    // A page that is (re)loaded starts without subscriptions.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_STARTED) {
                             static_cast<DesktopApplication*>(data)->listeners_.clear();
                         }
                     }),
                     this);
    if (automation) {
        // Ending the WebDriver session closes the view: quit cleanly.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                             static_cast<DesktopApplication*>(data)->request_exit(0);
                         }),
                         this);
    }
    return view;
}

void DesktopApplication::create_windows() {
    for (const auto& config : context_.windows) {
        GtkWidget* view = make_web_view();
        auto window = ShellWindow::create(
            main_thread_, config, context_.default_icon, view,
            [this](ShellWindow& w, WindowEvent& event) { on_window_event(w, event); });
        if (main_view_ == nullptr) {
            main_view_ = WEBKIT_WEB_VIEW(view);
        }
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                                 (std::string(page_prefix) + config.url).c_str());
        std::lock_guard lock(windows_mutex_);
        windows_.push_back(std::move(window));
    }
}

void DesktopApplication::on_window_event(ShellWindow& window, WindowEvent& event) {
    if (parts_.on_window_event) {
        parts_.on_window_event(window, event);
    }
    if (event.kind() != WindowEvent::Kind::destroyed) {
        return;
    }
    if (gtk_bin_get_child(GTK_BIN(window.gtk_window())) == GTK_WIDGET(main_view_)) {
        main_view_ = nullptr;
    }
    std::lock_guard lock(windows_mutex_);
    const bool all_gone =
        std::ranges::all_of(windows_, [](const auto& w) { return w->destroyed(); });
    if (all_gone && !finished_) {
        // The last window closed: the application ends, as after any exit request.
        main_thread_->post([this] { request_exit(0); });
    }
}

std::shared_ptr<Window> DesktopApplication::window(std::string_view label) {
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

void DesktopApplication::request_exit(int status) {
    if (exit_requested_) {
        return;
    }
    exit_requested_ = true;
    exit_status_ = status;
    deliver_run_event(RunEvent{RunEvent::Kind::exit_requested, status});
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
    for (const auto& plugin : parts_.plugins) {
        if (plugin->name() == "global-shortcut") {
            if (auto* shortcuts = dynamic_cast<GlobalShortcuts*>(plugin.get())) {
                return *shortcuts;
            }
        }
    }
    static UnregisteredShortcuts none;
    return none;
}

std::expected<std::filesystem::path, std::string> DesktopApplication::app_data_dir() const {
    return session::app_data_dir(context_.identifier);
}

int DesktopApplication::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    create_windows();
    if (parts_.setup) {
        auto done = parts_.setup(*this);
        if (!done) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         done.error().c_str());
            std::fflush(stderr);
            // At once: no run event, no clean-up, threads the hook started end with the process.
            std::_Exit(1);
        }
    }
    deliver_run_event(RunEvent{RunEvent::Kind::ready, 0});
    if (!exit_requested_) {
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop_);
        g_main_loop_unref(std::exchange(loop_, nullptr));
    }
    deliver_run_event(RunEvent{RunEvent::Kind::exit, exit_status_});
    finish();
    return exit_status_;
}

void DesktopApplication::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    for (auto it = parts_.plugins.rbegin(); it != parts_.plugins.rend(); ++it) {
        (*it)->shut_down();
    }
    main_thread_->close();
    std::vector<std::shared_ptr<ShellWindow>> windows;
    {
        std::lock_guard lock(windows_mutex_);
        windows.swap(windows_);
    }
    main_view_ = nullptr;
    for (const auto& window : windows) {
        window->destroy();
    }
    windows.clear();
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

void DesktopApplication::serve_page_request(WebKitURISchemeRequest* request) {
    const auto path = uri_path(webkit_uri_scheme_request_get_uri(request), "app", "localhost");
    if (!path) {
        finish_scheme_request(request, SchemeResponse::text(404, "not found"));
        return;
    }
    finish_scheme_request(request, serve_page(context_.assets, context_.security_policy, *path));
}

void DesktopApplication::serve_asset_request(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto path = uri_path(webkit_uri_scheme_request_get_uri(request), "asset", "localhost");
    const auto data_dir = app_data_dir();
    if (view == nullptr || view != main_view_ || !path || !data_dir) {
        finish_scheme_request(request, SchemeResponse::text(403, "forbidden"));
        return;
    }
    finish_scheme_request(request, serve_asset(context_.asset_scope, *data_dir, *path));
}

void DesktopApplication::serve_bridge_request(WebKitURISchemeRequest* request) {
    BridgeRequest info;
    info.uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    info.method = method != nullptr ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* origin = soup_message_headers_get_one(headers, "Origin")) {
            info.origin = origin;
        }
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    info.from_own_view = view != nullptr && view == main_view_;
    if (info.from_own_view) {
        const char* shown = webkit_web_view_get_uri(view);
        info.view_uri = shown != nullptr ? shown : "";
        info.body = read_request_body(request, max_bridge_body);
    }
    auto call = check_bridge_request(info);
    if (!call) {
        auto refusal = std::move(call.error());
        PageResponder::add_bridge_headers(refusal);
        finish_scheme_request(request, std::move(refusal));
        return;
    }
    std::shared_ptr<Window> caller = window(context_.windows.front().label);
    CommandCall command{std::move(call->name), std::move(call->arguments), std::move(caller),
                        nullptr};
    command.responder = std::make_unique<PageResponder>(main_thread_, request, command.name);
    route(command);
}

void DesktopApplication::route(CommandCall& call) {
    if (const auto plugin = split_plugin_command(call.name)) {
        const std::string label = call.window ? std::string(call.window->label()) : std::string();
        if (!context_.capability.allows(label, call.name)) {
            call.responder->reject_text(not_allowed(context_, call.name));
            return;
        }
        if (plugin->plugin == "event") {
            auto answer = plugin->command == "listen" ? listeners_.listen(call.arguments)
                          : plugin->command == "unlisten"
                              ? listeners_.unlisten(call.arguments)
                              : std::unexpected(command_not_found(call.name));
            if (answer) {
                call.responder->resolve(std::move(*answer));
            } else {
                call.responder->reject_text(std::move(answer.error()));
            }
            return;
        }
        for (const auto& candidate : parts_.plugins) {
            if (candidate->name() == plugin->plugin &&
                candidate->handle_command(*this, plugin->command, call)) {
                return;
            }
        }
        call.responder->reject_text(command_not_found(call.name));
        return;
    }
    if (parts_.on_command && parts_.on_command(*this, call)) {
        return;
    }
    if (call.responder) {
        call.responder->reject_text(command_not_found(call.name));
    }
}

void DesktopApplication::deliver_event(const std::string& event, const std::string& payload) {
    if (main_view_ == nullptr) {
        return;
    }
    const auto listeners = listeners_.listeners_of(event);
    if (listeners.empty()) {
        return;
    }
    const auto script = event_delivery_script(event, listeners, payload);
    if (!script) {
        return;
    }
    webkit_web_view_evaluate_javascript(main_view_, script->c_str(),
                                        static_cast<gssize>(script->size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace qm::shell
