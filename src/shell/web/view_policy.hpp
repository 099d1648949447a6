#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace qm::shell {

// Where the program's own page is served from; the view shows nothing else.
inline constexpr std::string_view page_prefix = "app://localhost/";

// Keeps `view` on the program's own page: every navigation to anything but `page_prefix` (a link,
// a redirect, a dropped file or address) and every new window is refused, and outside a debug
// build the context menu offers no entry that would leave the page or open the inspector.
void keep_on_page(WebKitWebView* view);

}  // namespace qm::shell
