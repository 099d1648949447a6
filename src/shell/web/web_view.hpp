#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace qm::shell {

// What the application hears from a page view.
struct PageViewEvents {
    std::function<void()> load_started;  // a (re)load of the page began
    std::function<void()> closed;        // an automation session closed the view
    // The page's process of the view ended, for the reason given ("it crashed").
    std::function<void(WebKitWebView* view, std::string_view how)> process_ended;
};

// A web view of `context` for the program's page: the bridge script injected into the top frame
// at document start, before any page script; the page's settings (make_page_settings); kept on
// the page (keep_on_page). `automation`: the view may be driven by a
// WebDriver session. Returns the new (floating) widget. Main thread only.
GtkWidget* make_page_view(WebKitWebContext* context, bool automation, PageViewEvents events);

}  // namespace qm::shell
