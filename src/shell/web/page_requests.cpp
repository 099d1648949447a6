#include "shell/web/page_requests.hpp"

#include <exception>

#include "shell/glib/gobject_ptr.hpp"
#include "shell/web/bridge_call.hpp"
#include "shell/web/page_responder.hpp"
#include "shell/web/page_service.hpp"
#include "shell/web/scheme_reply.hpp"
#include "shell/web/uri_path.hpp"

namespace qm::shell {

namespace {

using RequestPtr = GObjectPtr<WebKitURISchemeRequest>;

// Finishes `request` with `response` on the main thread. Every reference the job held to the
// request travels with the answer: the request is released on the main thread whatever happens.
void finish_on_main_thread(MainThread& main_thread, RequestPtr request, SchemeResponse response) {
    main_thread.post([request = std::move(request), response = std::move(response)]() mutable {
        finish_scheme_request(request.get(), std::move(response));
    });
}

SchemeResponse unreadable() {
    return SchemeResponse::text(500, "the request could not be read");
}

// The blocking pool's part of an asset request. Never throws (out of memory, say): the request
// must still be answered.
SchemeResponse read_asset(const AssetScope& scope, const std::filesystem::path& app_data_dir,
                          std::string_view encoded_path) {
    try {
        return serve_asset(scope, app_data_dir, encoded_path);
    } catch (const std::exception&) {
        return unreadable();
    }
}

// The blocking pool's part of a bridge request: the body read from `body` and the call checked.
// Never throws.
std::expected<PageCall, SchemeResponse> read_call(BridgeRequest info, GInputStream* body) {
    try {
        if (body != nullptr) {
            info.body = read_body_stream(body, max_bridge_body);
        }
        return check_bridge_request(std::move(info));
    } catch (const std::exception&) {
        return std::unexpected(unreadable());
    }
}

}  // namespace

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
                          const std::shared_ptr<MainThread>& main_thread, rt::Pool& blocking,
                          const AssetScope& scope,
                          const std::expected<std::filesystem::path, std::string>& app_data_dir) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto path = uri_path(webkit_uri_scheme_request_get_uri(request), "asset", "localhost");
    if (view == nullptr || view != own_view || !path || !app_data_dir) {
        finish_scheme_request(request, SchemeResponse::text(403, "forbidden"));
        return;
    }
    blocking.post("asset read", [main_thread, request = RequestPtr::ref(request), scope,
                                 folder = *app_data_dir, path = std::string(*path)]() mutable {
        finish_on_main_thread(*main_thread, std::move(request), read_asset(scope, folder, path));
    });
}

void answer_bridge_request(WebKitURISchemeRequest* request, WebKitWebView* own_view,
                           const std::shared_ptr<MainThread>& main_thread, rt::Pool& blocking,
                           const std::shared_ptr<CallSlots>& slots, std::shared_ptr<Window> caller,
                           std::function<void(CommandCall&)> route) {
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
    GObjectPtr<GInputStream> body;
    if (info.from_own_view) {
        const char* shown = webkit_web_view_get_uri(view);
        info.view_uri = shown != nullptr ? shown : "";
        body = GObjectPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
    }
    // Once the call has a slot, a body of up to 32 MiB is read and checked as a job of the
    // blocking pool. The stream and the request go back to the main thread with the outcome and
    // are released there.
    slots->take([main_thread, &blocking, request = RequestPtr::ref(request), body = std::move(body),
                 info = std::move(info), caller = std::move(caller),
                 route = std::move(route)](CallSlot slot) mutable {
        blocking.post("bridge call check", [main_thread, request = std::move(request),
                                            body = std::move(body), info = std::move(info),
                                            caller = std::move(caller), route = std::move(route),
                                            slot = std::move(slot)]() mutable {
            auto call = read_call(std::move(info), body.get());
            main_thread->post([main_thread, request = std::move(request), body = std::move(body),
                               call = std::move(call), caller = std::move(caller),
                               route = std::move(route), slot = std::move(slot)]() mutable {
                body.reset();
                if (!call) {
                    PageResponder::add_bridge_headers(call.error());
                    auto text = std::make_shared<const std::string>(std::move(call.error().body));
                    finish_scheme_request(request.get(), std::move(call.error()), std::move(text),
                                          std::move(slot));
                    return;
                }
                CommandCall command{std::move(call->name), std::move(call->arguments),
                                    std::move(caller), nullptr};
                command.responder = std::make_unique<PageResponder>(main_thread, request.get(),
                                                                    command.name, std::move(slot));
                route(command);
            });
        });
    });
}

}  // namespace qm::shell
