#include "shell/web/page_requests.hpp"

#include "shell/web/bridge_call.hpp"
#include "shell/web/page_responder.hpp"
#include "shell/web/page_service.hpp"
#include "shell/web/scheme_reply.hpp"
#include "shell/web/uri_path.hpp"

namespace qm::shell {

void answer_page_request(WebKitURISchemeRequest* request, const EmbeddedAssets& assets,
                         std::span<const std::string> policy) {
    const auto path = uri_path(webkit_uri_scheme_request_get_uri(request), "app", "localhost");
    if (!path) {
        finish_scheme_request(request, SchemeResponse::text(404, "not found"));
        return;
    }
    finish_scheme_request(request, serve_page(assets, policy, *path));
}

void answer_asset_request(WebKitURISchemeRequest* request, WebKitWebView* own_view,
                          const AssetScope& scope,
                          const std::expected<std::filesystem::path, std::string>& app_data_dir) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto path = uri_path(webkit_uri_scheme_request_get_uri(request), "asset", "localhost");
    if (view == nullptr || view != own_view || !path || !app_data_dir) {
        finish_scheme_request(request, SchemeResponse::text(403, "forbidden"));
        return;
    }
    finish_scheme_request(request, serve_asset(scope, *app_data_dir, *path));
}

void answer_bridge_request(WebKitURISchemeRequest* request, WebKitWebView* own_view,
                           const std::shared_ptr<MainThread>& main_thread,
                           std::shared_ptr<Window> caller,
                           const std::function<void(CommandCall&)>& route) {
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
    info.from_own_view = view != nullptr && view == own_view;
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
    CommandCall command{std::move(call->name), std::move(call->arguments), std::move(caller),
                        nullptr};
    command.responder = std::make_unique<PageResponder>(main_thread, request, command.name);
    route(command);
}

}  // namespace qm::shell
