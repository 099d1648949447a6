#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace qm::shell {

// "Super+Shift+V" as a GTK accelerator ("<Super><Shift>V"); none when a modifier is unknown or
// the key is missing or unknown.
std::optional<std::string> accelerator_for(std::string_view shortcut);

// The time for raising `window` when the request carries no input event's time, so that a window
// manager that guards against focus stealing still raises it: the current GTK event's time, else
// the X server's current time. Main thread only.
guint32 user_action_time(GtkWidget* window);

// Global shortcuts through passive key grabs on the X root window; presses and releases are
// picked up by a filter on the root window and carry the key event's X time. Caps Lock, Num Lock
// and Scroll Lock do not change a shortcut: each is grabbed with every combination of the lock
// modifiers, whichever modifiers the server's modifier map gives Num Lock and Scroll Lock. The
// lock modifiers are read with the first registration and again at each change of the keyboard's
// mapping, when every grab is taken again; a shortcut that cannot be is told lost. The server
// tells nobody when another client lets go of a grab: while a shortcut is lost, a GLib timeout
// tries to take it again every `retry_period`, and exists only as long as some shortcut is lost.
// Made without a display; registering needs GDK's X11 display. Main thread only.
class KeyGrabShortcuts final : public GlobalShortcuts {
  public:
    static constexpr std::chrono::milliseconds default_retry_period{3000};

    // `retry_period` is a test hook: how often lost shortcuts are tried again.
    explicit KeyGrabShortcuts(std::chrono::milliseconds retry_period = default_retry_period);
    ~KeyGrabShortcuts() override;
    KeyGrabShortcuts(const KeyGrabShortcuts&) = delete;
    KeyGrabShortcuts& operator=(const KeyGrabShortcuts&) = delete;

    std::expected<void, std::string> register_shortcut(std::string_view shortcut, Handler handler,
                                                       LostHandler lost,
                                                       RestoredHandler restored) override;
    // Releases every grab and stops trying to take lost shortcuts again.
    void unregister_all();

    // Test hook: how many times the lock modifiers were read from the server's modifier map.
    std::size_t lock_mask_reads() const { return lock_mask_reads_; }
    // Test hook: the id of the GLib source that tries lost shortcuts again; 0 while none is lost.
    guint retry_source() const { return retry_source_; }

  private:
    struct Binding {
        std::string shortcut;
        std::string accelerator;
        unsigned keycode = 0;
        unsigned modifiers = 0;         // X modifier mask
        std::vector<unsigned> grabbed;  // the modifier masks grabbed with `keycode`
        bool pressed = false;
        // Why it was lost, as it was told; none while it is held.
        std::optional<std::string> loss;
        Handler handler;
        LostHandler lost;
        RestoredHandler restored;
    };
    // The handler calls that a walk over the bindings owes, made after the walk: a handler may
    // register another shortcut or let every one go.
    using Reports = std::vector<std::function<void()>>;

    static GdkFilterReturn filter(GdkXEvent* event, GdkEvent*, gpointer data);
    static void on_keys_changed(GdkKeymap*, gpointer data);
    static gboolean on_retry(gpointer data);
    void read_lock_modifiers(GdkDisplay* display);
    // Resolves the binding's key in the current mapping and grabs it; fails with the text that
    // says why it cannot be used.
    std::expected<void, std::string> take(GdkDisplay* display, Binding& binding) const;
    // Takes the binding again (it holds no grab) and adds what is to be told: a loss, unless it
    // was told already for the same reason, or the end of a loss.
    void retake(GdkDisplay* display, Binding& binding, Reports& reports) const;
    bool any_lost() const;
    // Starts the retry source when some shortcut is lost and none runs; removes it when none is.
    void follow_losses();
    void stop_retrying();

    std::chrono::milliseconds retry_period_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    bool filtering_ = false;
    unsigned locks_ = 0;  // the X modifiers of Caps Lock, Num Lock and Scroll Lock
    std::size_t lock_mask_reads_ = 0;
    guint retry_source_ = 0;
};

}  // namespace qm::shell
