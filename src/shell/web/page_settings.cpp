/*
 * Builds the settings object for the page's view, switching off the features the page does
 * without.
 */
#include "shell/web/page_settings.hpp"

namespace qm::shell {

GObjectPtr<WebKitSettings> make_page_settings() {
    GObjectPtr<WebKitSettings> held(webkit_settings_new());
    // Borrowed from `held`, which keeps the reference and hands it to the caller at the end.
    WebKitSettings* settings = held.get();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef NDEBUG
    // Decided at compile time by NDEBUG, the macro that also removes assert(): a build without it
    // has the web inspector available.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_media_capabilities(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // With this and the database setting below off, a script in the page cannot keep data through
    // either of these stores.
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    return held;
}

}  // namespace qm::shell
