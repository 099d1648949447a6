#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qm::shell {

// Who a WebDriver session drives, and under which name and version.
struct AutomationTarget {
    std::string browser_name;  // the name the session must ask for as its browser
    std::uint64_t major = 0;   // the program's version
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::function<WebKitWebView*()> view;  // the view the session drives
};

// Test mode only: lets WebDriver sessions drive `target`'s view in `context`. Call before any view
// of the context exists. Main thread only.
void allow_automation(WebKitWebContext* context, AutomationTarget target);

}  // namespace qm::shell
