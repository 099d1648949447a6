/*
 * Confines a web view to one page through two stateless WebKit signal handlers, which keep_on_page
 * connects. One rules on navigations and new windows before they happen; the other trims the
 * context menu before it appears. Both steer WebKit by their return value: TRUE ends the handling,
 * FALSE lets it carry on.
 */
#include "shell/web/view_policy.hpp"

namespace qm::shell {

namespace {

// Only navigations to the page itself go ahead; new windows never open.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Response decisions, the remaining kind, go to WebKit's default handling, since FALSE means
    // that nothing was decided here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The prefix ends in a slash, so a host that merely begins with "localhost" does not match,
    // while any path below the root does. A request without an address is refused.
    if (uri != nullptr && std::string_view(uri).starts_with(page_prefix)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// The context-menu entries that would leave the page or open the inspector.
bool leaves_page(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return true;
        default:
            return false;
    }
}

// Outside a debug build the context menu keeps its editing entries only.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
#ifdef NDEBUG
    // Removing an entry changes the menu's own list, so the walk goes over a shallow copy;
    // g_list_free then frees the copy's nodes and not the entries.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (leaves_page(webkit_context_menu_item_get_stock_action(entry))) {
            webkit_context_menu_remove(menu, entry);
        }
    }
    g_list_free(items);
#else
    (void)menu;
    (void)&leaves_page;
#endif
    // FALSE lets the menu be shown; TRUE would suppress it.
    return FALSE;
}

}  // namespace

void keep_on_page(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace qm::shell
