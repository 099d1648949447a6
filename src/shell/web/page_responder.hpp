#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/command_call.hpp"
#include "shell/glib/gobject_ptr.hpp"
#include "shell/glib/main_thread.hpp"
#include "shell/web/call_slots.hpp"
#include "shell/web/scheme_response.hpp"

namespace qm::shell {

// Answers one bridge request, from any thread: the answer is carried to the main thread and
// finishes the request there. The first answer counts; a responder discarded unanswered (a command
// task that threw or dropped it) answers with a text of its own. The call's slot goes with the
// answer and is let go of once WebKit has read it.
class PageResponder final : public Responder {
  public:
    PageResponder(std::shared_ptr<MainThread> main_thread, WebKitURISchemeRequest* request,
                  std::string command, CallSlot slot);
    ~PageResponder() override;
    PageResponder(const PageResponder&) = delete;
    PageResponder& operator=(const PageResponder&) = delete;

    void resolve(std::string json) override;
    void resolve_shared(std::shared_ptr<const std::string> json) override;
    void reject_json(std::string json) override;
    void reject_text(std::string text) override;

    // The headers every bridge answer carries so the page's fetch may read it.
    static void add_bridge_headers(SchemeResponse& response);

  private:
    // `response` with `body` in place of its own.
    void answer(SchemeResponse response, std::shared_ptr<const std::string> body);

    std::shared_ptr<MainThread> main_thread_;
    GObjectPtr<WebKitURISchemeRequest> request_;
    std::string command_;
    CallSlot slot_;
    std::atomic<bool> answered_ = false;
};

}  // namespace qm::shell
