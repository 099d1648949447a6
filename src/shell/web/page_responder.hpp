#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/command_call.hpp"
#include "shell/glib/gobject_ptr.hpp"
#include "shell/glib/main_thread.hpp"
#include "shell/web/scheme_response.hpp"

namespace qm::shell {

// Answers one bridge request, from any thread: the answer is carried to the main thread and
// finishes the request there. The first answer counts; a responder discarded unanswered (a command
// task that threw or dropped it) answers with a text of its own.
class PageResponder final : public Responder {
  public:
    PageResponder(std::shared_ptr<MainThread> main_thread, WebKitURISchemeRequest* request,
                  std::string command);
    ~PageResponder() override;
    PageResponder(const PageResponder&) = delete;
    PageResponder& operator=(const PageResponder&) = delete;

    void resolve(std::string json) override;
    void reject_json(std::string json) override;
    void reject_text(std::string text) override;

    // The headers every bridge answer carries so the page's fetch may read it.
    static void add_bridge_headers(SchemeResponse& response);

  private:
    void answer(SchemeResponse response);

    std::shared_ptr<MainThread> main_thread_;
    GObjectPtr<WebKitURISchemeRequest> request_;
    std::string command_;
    std::atomic<bool> answered_ = false;
};

}  // namespace qm::shell
