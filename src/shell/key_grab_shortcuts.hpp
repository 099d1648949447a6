#pragma once

#include <gdk/gdk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace qm::shell {

// "Super+Shift+V" as a GTK accelerator ("<Super><Shift>V"); none when a modifier is unknown or
// the key is missing or unknown.
std::optional<std::string> accelerator_for(std::string_view shortcut);

// While a shortcut's handler runs: the X time of its key event, so that a window it shows can be
// raised with the user's own time; 0 otherwise. Main thread only.
guint32 shortcut_event_time();

// Global shortcuts through passive key grabs on the X root window (keybinder takes the grabs);
// presses and releases are picked up by a filter on the root window. Main thread only.
class KeyGrabShortcuts final : public GlobalShortcuts {
  public:
    KeyGrabShortcuts();
    ~KeyGrabShortcuts() override;
    KeyGrabShortcuts(const KeyGrabShortcuts&) = delete;
    KeyGrabShortcuts& operator=(const KeyGrabShortcuts&) = delete;

    std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                       Handler handler) override;
    // Releases every grab.
    void unregister_all();

  private:
    struct Binding {
        std::string shortcut;
        std::string accelerator;
        unsigned keycode = 0;
        unsigned modifiers = 0;  // X modifier mask
        bool pressed = false;
        Handler handler;
    };
    static GdkFilterReturn filter(GdkXEvent* event, GdkEvent*, gpointer data);

    std::vector<std::unique_ptr<Binding>> bindings_;
    bool filtering_ = false;
};

}  // namespace qm::shell
