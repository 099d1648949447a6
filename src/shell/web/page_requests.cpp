#include "shell/web/page_requests.hpp"

#include <cstdio>
#include <exception>
#include <string>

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

// One line on standard error for a call that could not be handed on: it is answered with a
// refusal, and the program goes on.
void report_unserved_call(const std::exception& error) {
    const std::string line =
        std::string("Quillmarch: a call of the page could not be served: ") + error.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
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

// What the shell knows of a bridge request before its body is read.
BridgeRequest describe_bridge_request(WebKitURISchemeRequest* request, WebKitWebView* own_view) {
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
    }
    return info;
}

// Answers a bridge request with one of the bridge's own refusals. Main thread.
void refuse(WebKitURISchemeRequest* request, SchemeResponse refusal) {
    PageResponder::add_bridge_headers(refusal);
    finish_scheme_request(request, std::move(refusal));
}

// On the main thread: a call that passed the bridge's checks goes to the route with a responder
// that carries its slot; a refusal is answered at once, and its slot goes with it.
void deliver_call(RequestPtr request, std::expected<PageCall, SchemeResponse> call, CallSlot slot,
                  const BridgeService& service) {
    if (!call) {
        PageResponder::add_bridge_headers(call.error());
        auto text = std::make_shared<const std::string>(std::move(call.error().body));
        finish_scheme_request(request.get(), std::move(call.error()), std::move(text),
                              std::move(slot));
        return;
    }
    CommandCall command{std::move(call->name), std::move(call->arguments), service.caller, nullptr};
    command.responder = std::make_unique<PageResponder>(service.main_thread, request.get(),
                                                        command.name, std::move(slot));
    service.route(command);
}

// A call that has its slot: a body of up to 32 MiB is read and checked as a job of the blocking
// pool. The stream and the request go back to the main thread with the outcome and are released
// there. Should the job not even be posted (out of memory), the call is answered all the same.
void read_call_with_slot(RequestPtr request, BridgeRequest info, CallSlot slot,
                         const BridgeService& service) {
    GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request.get()));
    RequestPtr kept = RequestPtr::ref(request.get());
    try {
        service.blocking.post(
            "bridge call check", [service, request = std::move(request), body = std::move(body),
                                  info = std::move(info), slot = std::move(slot)]() mutable {
                auto call = read_call(std::move(info), body.get());
                // What the service holds (the calling window) goes to the main thread too.
                const auto main_thread = service.main_thread;
                main_thread->post([service = std::move(service), request = std::move(request),
                                   body = std::move(body), call = std::move(call),
                                   slot = std::move(slot)]() mutable {
                    body.reset();
                    deliver_call(std::move(request), std::move(call), std::move(slot), service);
                });
            });
    } catch (const std::exception& error) {
        report_unserved_call(error);
        refuse(kept.get(), unreadable());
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

void answer_bridge_request(WebKitURISchemeRequest* request, const BridgeService& service) {
    BridgeRequest info = describe_bridge_request(request, service.own_view);
    if (!info.from_own_view) {
        refuse(request, check_bridge_request(std::move(info)).error());  // its body is not read
        return;
    }
    // Quit and the like answer at once, even while every slot is taken and calls wait.
    if (const auto name = bridge_command_name(info.uri);
        name && service.runs_at_once && service.runs_at_once(*name)) {
        const GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
        if (body) {
            info.body = read_body_stream(body.get(), at_once_body_limit);
        }
        if (info.body.size() <= at_once_body_limit) {
            deliver_call(RequestPtr::ref(request), check_bridge_request(std::move(info)),
                         CallSlot(), service);
            return;
        }
        info.body.clear();
    }
    // A waiting call holds its request, and WebKit its body: the body is measured, not kept.
    const bool taken = service.slots->take(
        [request](std::size_t room) -> std::size_t {
            const GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
            return body ? count_body_stream(body.get(), room) : 0;
        },
        [service, request = RequestPtr::ref(request),
         info = std::move(info)](CallSlot slot) mutable {
            if (!slot) {
                refuse(request.get(), SchemeResponse::text(503,
                                                           "the page that made this call has "
                                                           "ended before it was served"));
                return;
            }
            read_call_with_slot(std::move(request), std::move(info), std::move(slot), service);
        });
    if (!taken) {
        refuse(request, SchemeResponse::text(503, busy_refusal_text(service.slots->bounds())));
    }
}

}  // namespace qm::shell
