#pragma once

#include <webkit2/webkit2.h>

#include <functional>  // std::move_only_function

namespace qm::shell {

// Calls `then` once the page's process has taken in everything the shell has sent to `view` so
// far. WebKit reads a response's body ahead of the page: it copies each block into a message to
// the page's process and queues it in the shell's own memory, far faster than that process takes
// the messages in. A script evaluated in a script world of the shell's own (the page sees neither
// it nor its world) travels to the page's process behind those messages, on the same connection,
// and its result comes back once that process has handled them all.
//
// Called at once when the view is gone; when the view ends, or its process does, the evaluation
// fails and `then` is called. Main thread only; `then` runs there.
void when_page_has_taken(WebKitWebView* view, std::move_only_function<void()> then);

}  // namespace qm::shell
