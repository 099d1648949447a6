#pragma once

#include <webkit2/webkit2.h>

#include "shell/glib/gobject_ptr.hpp"

namespace qm::shell {

// The settings of the page's view: the page is one local document that lists, edits and shows
// text and images, so nothing it does not use is set up for it. Off: WebGL, WebAudio, every kind
// of media (media elements, MediaSource, media streams, encrypted media, media capabilities),
// WebRTC, the back-forward page cache, local storage and HTML5 databases, site-specific quirks,
// fullscreen, and windows opened by script. Developer extras in a debug build only.
GObjectPtr<WebKitSettings> make_page_settings();

}  // namespace qm::shell
