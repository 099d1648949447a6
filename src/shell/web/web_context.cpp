#include "shell/web/web_context.hpp"

#include <memory>

namespace qm::shell {

namespace {

// How often the page's process measures its own memory, in seconds (WebKit's default is 30). Each
// measurement reads the whole of /proc/self/smaps on the process's main thread: 20 to 40 ms of CPU
// for our page, more as its heap grows, and most of what that process does while the window is
// hidden. The measurement only acts on a large process: from a third of its limit (3 GiB, or the
// machine's memory when that is smaller) it sheds caches and collects garbage, and several GiB
// further on it ends the process. The bridge's bounded calls keep even a storm of listings under
// the first of these; and when the machine itself runs short of memory, WebKit's system-wide
// monitor in this process (which looks every one to five seconds and cannot be set from outside)
// tells the page's process to shed at once, whatever this interval. Two minutes still catch a
// page that has grown large within minutes, at a quarter of the default's wake-ups.
constexpr double memory_poll_seconds = 120.0;

// An ephemeral context (its website data manager keeps nothing on disk, so the engine sets up no
// disk cache and no stores of website data) whose web processes measure their memory as above.
GObjectPtr<WebKitWebContext> new_ephemeral_context() {
    const std::unique_ptr<WebKitMemoryPressureSettings,
                          decltype(&webkit_memory_pressure_settings_free)>
        memory(webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
    webkit_memory_pressure_settings_set_poll_interval(memory.get(), memory_poll_seconds);
    const GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    // Both are construct properties; the context copies the settings and refs the manager.
    return GObjectPtr<WebKitWebContext>(static_cast<WebKitWebContext*>(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                     "memory-pressure-settings", memory.get(), nullptr)));
}

// The handler lives with the registration and goes when the context is finalised.
void register_scheme(WebKitWebContext* context, const char* scheme, SchemeHandler handler) {
    auto held = std::make_unique<SchemeHandler>(std::move(handler));
    webkit_web_context_register_uri_scheme(
        context, scheme,
        [](WebKitURISchemeRequest* request, gpointer data) {
            (*static_cast<SchemeHandler*>(data))(request);
        },
        held.release(),
        [](gpointer data) { std::unique_ptr<SchemeHandler>(static_cast<SchemeHandler*>(data)); });
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(PageSchemes schemes) {
    // One local document: no memory cache of resources for other pages.
    GObjectPtr<WebKitWebContext> context = new_ephemeral_context();
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    for (const char* scheme : {"app", "ipc", "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    }
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    register_scheme(context.get(), "app", std::move(schemes.page));
    register_scheme(context.get(), "ipc", std::move(schemes.bridge));
    register_scheme(context.get(), "asset", std::move(schemes.asset));
    return context;
}

}  // namespace qm::shell
