/*
 * Builds the widget that shows the program's page and forwards its WebKit signals to the
 * application's callbacks. Script and settings are prepared before the view is constructed, then
 * the navigation policy is attached, and the events come last. Each connected callback moves to
 * the heap and belongs to its signal connection.
 */
#include "shell/web/web_view.hpp"

#include <memory>
#include <string>

#include "shell/glib/gobject_ptr.hpp"
#include "shell/web/bridge_script.hpp"
#include "shell/web/page_settings.hpp"
#include "shell/web/view_policy.hpp"

namespace qm::shell {

namespace {

using Callback = std::function<void()>;

// Connects `handler` to `signal`; the callback lives with the connection.
template <class F>
void connect(GtkWidget* view, const char* signal, GCallback handler, F callback) {
    // The release hands the heap copy to GLib, and the notifier deletes it when the connection
    // goes. A handler must cast its data back to exactly F, as nothing checks the type.
    g_signal_connect_data(
        view, signal, handler, std::make_unique<F>(std::move(callback)).release(),
        [](gpointer data, GClosure*) { std::unique_ptr<F>(static_cast<F*>(data)); },
        GConnectFlags{});
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it went over its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "it was ended";
    }
    // The switch has no default, so a reason outside its three cases ends up here.
    return "it ended";
}

}  // namespace

GtkWidget* make_page_view(WebKitWebContext* context, bool automation, PageViewEvents events) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string source(bridge_script());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    // The manager holds its own reference to the script; this drops the local one.
    webkit_user_script_unref(script);

    const GObjectPtr<WebKitSettings> settings = make_page_settings();
    // Context, content manager and automation flag are construct-only properties, so they must be
    // given here and cannot be set on a finished view.
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                "user-content-manager", content.get(), "settings", settings.get(),
                                "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));

    keep_on_page(WEBKIT_WEB_VIEW(view));
    connect(view, "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                // The signal also fires when a load is redirected, committed and finished; only
                // its start is passed on.
                if (event == WEBKIT_LOAD_STARTED) {
                    (*static_cast<Callback*>(data))();
                }
            }),
            std::move(events.load_started));
    connect(view, "web-process-terminated",
            G_CALLBACK(
                +[](WebKitWebView* ended, WebKitWebProcessTerminationReason reason, gpointer data) {
                    (*static_cast<std::function<void(WebKitWebView*, std::string_view)>*>(data))(
                        ended, termination_text(reason));
                }),
            std::move(events.process_ended));
    // Without automation the signal stays unconnected and events.closed is dropped uncalled.
    if (automation) {
        connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                    (*static_cast<Callback*>(data))();
                }),
                std::move(events.closed));
    }
    return view;
}

}  // namespace qm::shell
