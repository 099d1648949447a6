#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <deque>

namespace qm::shell {

// The web view answers a key press in two steps: it sends the press to the page and, when the page
// leaves it unhandled, hands it back to the window, letting the next press that reaches the view go
// past the page. GTK drops a key press put through a hidden window. So when the window hides while
// the page is still busy with a press, the press that goes past the page is the first one the user
// types after the window shows again, and it is lost.
//
// While a HandedBackKeys lives, a press handed back to a hidden window goes to its view, as GTK
// would have given it to a shown one, and the view's next press goes to the page again. Presses the
// display sends to a hidden window are dropped as before. One at a time; main thread only.
class HandedBackKeys {
  public:
    HandedBackKeys();
    ~HandedBackKeys();
    HandedBackKeys(const HandedBackKeys&) = delete;
    HandedBackKeys& operator=(const HandedBackKeys&) = delete;

  private:
    // What tells a press from another: a press handed back is a copy of one GTK has seen before.
    struct Press {
        const void* window;
        guint32 time;
        guint keyval;
        guint state;
        guint16 keycode;
        guint8 group;
        bool operator==(const Press&) const = default;
    };
    // The presses kept to recognise one that comes back: the page answers a press within a few
    // others, and a press the page handled never comes back.
    static constexpr std::size_t kept_presses = 64;

    static gint on_key(GtkWidget* grab_widget, GdkEventKey* event, gpointer self);
    // True when `event` was handed back to a hidden window and has been given to its view.
    bool give_to_hidden_view(GtkWidget* grab_widget, GdkEventKey* event);

    std::deque<Press> seen_;
    guint snooper_ = 0;
};

}  // namespace qm::shell
