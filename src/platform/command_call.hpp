#pragma once

#include <memory>
#include <string>

#include "platform/window.hpp"
#include "util/json_object_text.hpp"

namespace qm {

// Answers one call of the page. Exactly one of the answers below is given; the shell's own
// responder answers with a text of its own when it is discarded unanswered, so the page's promise
// never stays pending.
class Responder {
  public:
    virtual ~Responder() = default;
    // Resolves the call with a complete JSON text ("null" for no result).
    virtual void resolve(std::string json) = 0;
    // The same with a text that other calls' answers may share (one listing given to several
    // calls): it is kept, not copied, for as long as this answer needs it.
    virtual void resolve_shared(std::shared_ptr<const std::string> json) = 0;
    // Rejects the call with a complete JSON text (an error record's object).
    virtual void reject_json(std::string json) = 0;
    // Rejects the call with a plain text: the shell's refusals (unknown command, bad arguments).
    virtual void reject_text(std::string text) = 0;
};

// One call of the page as the shell hands it to the command handler, on the main thread.
struct CommandCall {
    std::string name;
    // The argument object's own JSON text, exactly as the page sent it ("{}" for none), read
    // once: by the shell's check of the call, or when the call is made from a text.
    json::ObjectText arguments;
    // The window whose web view made the call.
    std::shared_ptr<Window> window;
    std::unique_ptr<Responder> responder;
};

}  // namespace qm
