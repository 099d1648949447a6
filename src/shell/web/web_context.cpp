#include "shell/web/web_context.hpp"

#include <memory>

namespace qm::shell {

namespace {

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
    // Ephemeral: the page keeps nothing on disk, so the engine sets up no disk cache and no
    // stores of website data. One local document: no memory cache of resources for other pages.
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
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
