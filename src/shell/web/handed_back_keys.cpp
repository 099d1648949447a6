#include "shell/web/handed_back_keys.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace qm::shell {

// GTK 3 shows a key event to its key snoopers before it checks that the event's window is still
// on the screen; nothing else sees a press put through a hidden window. GTK 3 is final, so the
// snoopers stay.
HandedBackKeys::HandedBackKeys() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    snooper_ = gtk_key_snooper_install(&HandedBackKeys::on_key, this);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

HandedBackKeys::~HandedBackKeys() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_key_snooper_remove(snooper_);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gint HandedBackKeys::on_key(GtkWidget* grab_widget, GdkEventKey* event, gpointer self) {
    if (event->type != GDK_KEY_PRESS) {
        return FALSE;
    }
    return static_cast<HandedBackKeys*>(self)->give_to_hidden_view(grab_widget, event) ? TRUE
                                                                                       : FALSE;
}

bool HandedBackKeys::give_to_hidden_view(GtkWidget* grab_widget, GdkEventKey* event) {
    const Press press{event->window,           event->time, event->keyval, event->state,
                      event->hardware_keycode, event->group};
    const auto earlier = std::ranges::find(seen_, press);
    if (earlier == seen_.end()) {
        seen_.push_back(press);
        if (seen_.size() > kept_presses) {
            seen_.pop_front();
        }
        return false;
    }
    // The second time: the view hands the press back. A shown window takes it as usual.
    seen_.erase(earlier);
    if (event->window == nullptr || gdk_window_is_viewable(event->window) == TRUE) {
        return false;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(grab_widget);
    GtkWidget* focus =
        GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    if (focus == nullptr || !WEBKIT_IS_WEB_VIEW(focus)) {
        return false;
    }
    gboolean handled = FALSE;
    g_signal_emit_by_name(focus, "key-press-event", event, &handled);
    return true;
}

}  // namespace qm::shell
