#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "shell/glib/gobject_ptr.hpp"

namespace qm::shell {

// Answers one request of a scheme; called on the main thread.
using SchemeHandler = std::function<void(WebKitURISchemeRequest*)>;

// The page's three schemes and who answers each.
struct PageSchemes {
    SchemeHandler page;    // "app": the page's own files
    SchemeHandler bridge;  // "ipc": the page's calls of the back end
    SchemeHandler asset;   // "asset": the thumbnails of the image folder
};

// A web context of the page's own: ephemeral (no website data or cache on disk), with the cache
// model of a single local document, its web processes measuring their own memory every two
// minutes instead of every 30 s, and "app", "ipc" and "asset" registered as secure schemes (and
// "ipc" as CORS-enabled, for the page's fetch), each answered by its handler for as long as the
// context lives. Main thread only.
GObjectPtr<WebKitWebContext> make_web_context(PageSchemes schemes);

}  // namespace qm::shell
