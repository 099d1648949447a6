/*
 * Lets WebDriver sessions drive a web context by answering two nested signals. When a session
 * starts, it is told the target's name and version; when that session then asks for a view, the
 * target's callback supplies one. Both handlers share a single heap copy of the target, owned by
 * the outer connection.
 */
#include "shell/web/automation.hpp"

#include <memory>

namespace qm::shell {

void allow_automation(WebKitWebContext* context, AutomationTarget target) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The target lives with the connection, as long as the context.
    auto held = std::make_unique<AutomationTarget>(std::move(target));
    g_signal_connect_data(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            const auto& target = *static_cast<AutomationTarget*>(data);
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, target.browser_name.c_str());
            webkit_application_info_set_version(info, static_cast<guint64>(target.major),
                                                static_cast<guint64>(target.minor),
                                                static_cast<guint64>(target.patch));
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            // Connected per session with the same borrowed pointer and no destroy function:
            // freeing the target here as well would release it twice.
            g_signal_connect(session, "create-web-view",
                             G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                 // The callback runs when the session asks, so the view may be
                                 // created after this setup.
                                 return static_cast<AutomationTarget*>(data)->view();
                             }),
                             data);
        }),
        held.release(),
        [](gpointer data, GClosure*) {
            std::unique_ptr<AutomationTarget>(static_cast<AutomationTarget*>(data));
        },
        GConnectFlags{});
}

}  // namespace qm::shell
