/*
 * Turns a command's outcome into the answer to its bridge request. The resolve and reject methods
 * pair an empty 200 or 400 response with a separately held text and pass both to answer(), which
 * lets the first caller through and posts the finishing step to the main thread. Request and slot
 * move into that step, so a responder serves one request.
 */
#include "shell/web/page_responder.hpp"

#include "shell/web/scheme_reply.hpp"

namespace qm::shell {

namespace {

std::shared_ptr<const std::string> own_text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

PageResponder::PageResponder(std::shared_ptr<MainThread> main_thread,
                             WebKitURISchemeRequest* request, std::string command, CallSlot slot)
    : main_thread_(std::move(main_thread)),
      request_(GObjectPtr<WebKitURISchemeRequest>::ref(request)),
      command_(std::move(command)),
      slot_(std::move(slot)) {}

PageResponder::~PageResponder() {
    if (!answered_.load()) {
        reject_text("command " + command_ + " ended without an answer");
    }
}

void PageResponder::add_bridge_headers(SchemeResponse& response) {
    response.headers.emplace_back("Access-Control-Allow-Origin", "app://localhost");
}

void PageResponder::resolve(std::string json) {
    answer(SchemeResponse::json(200, {}), own_text(std::move(json)));
}

void PageResponder::resolve_shared(std::shared_ptr<const std::string> json) {
    answer(SchemeResponse::json(200, {}), std::move(json));
}

void PageResponder::reject_json(std::string json) {
    answer(SchemeResponse::json(400, {}), own_text(std::move(json)));
}

void PageResponder::reject_text(std::string text) {
    answer(SchemeResponse::text(400, {}), own_text(std::move(text)));
}

void PageResponder::answer(SchemeResponse response, std::shared_ptr<const std::string> body) {
    // The exchange lets one caller past even when two threads answer together. request_ and slot_
    // are moved from below, so a second pass would post an empty request.
    if (answered_.exchange(true)) {
        return;
    }
    add_bridge_headers(response);
    // When the loop has ended the answer has nowhere to go: the main thread keeps the refused
    // task, and with it the request, and releases both there once the runtime has shut down.
    main_thread_->post([request = std::move(request_), response = std::move(response),
                        body = std::move(body), slot = std::move(slot_)]() mutable {
        finish_scheme_request(request.get(), std::move(response), std::move(body), std::move(slot));
    });
}

}  // namespace qm::shell
