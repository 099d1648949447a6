#include "shell/key_grab_shortcuts.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <array>
#include <utility>

namespace qm::shell {

namespace {

// The X time of the shortcut event being handled; 0 outside a handler.
guint32 handled_event_time = 0;

void deliver(const KeyGrabShortcuts::Handler& handler, const ShortcutEvent& event, guint32 time) {
    if (!handler) {
        return;
    }
    handled_event_time = time;
    handler(event);
    handled_event_time = 0;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<std::string> accelerator_for(std::string_view shortcut) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> modifiers = {{
        {"super", "<Super>"},
        {"shift", "<Shift>"},
        {"control", "<Control>"},
        {"ctrl", "<Control>"},
        {"alt", "<Alt>"},
        {"meta", "<Meta>"},
        {"hyper", "<Hyper>"},
    }};
    std::string accelerator;
    std::size_t start = 0;
    while (true) {
        const auto plus = shortcut.find('+', start);
        const auto part =
            shortcut.substr(start, plus == std::string_view::npos ? plus : plus - start);
        if (part.empty()) {
            return std::nullopt;
        }
        if (plus == std::string_view::npos) {
            accelerator += part;
            break;
        }
        const auto found = std::ranges::find(
            modifiers, lower(part), [](const auto& entry) { return std::string(entry.first); });
        if (found == modifiers.end()) {
            return std::nullopt;
        }
        accelerator += found->second;
        start = plus + 1;
    }
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    if (key == 0) {
        return std::nullopt;
    }
    return accelerator;
}

guint32 user_action_time(GtkWidget* window) {
    const guint32 current = gtk_get_current_event_time();
    if (current != GDK_CURRENT_TIME) {
        return current;
    }
    if (handled_event_time != 0) {
        return handled_event_time;
    }
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        return gdk_x11_get_server_time(gdk_window);
    }
    return GDK_CURRENT_TIME;
}

KeyGrabShortcuts::KeyGrabShortcuts() {
    keybinder_init();
}

KeyGrabShortcuts::~KeyGrabShortcuts() {
    unregister_all();
}

std::expected<void, std::string> KeyGrabShortcuts::register_shortcut(std::string_view shortcut,
                                                                     Handler handler) {
    const auto accelerator = accelerator_for(shortcut);
    if (!accelerator) {
        return std::unexpected("cannot parse the shortcut \"" + std::string(shortcut) + "\"");
    }
    if (std::ranges::any_of(bindings_,
                            [&](const auto& b) { return b->accelerator == *accelerator; })) {
        return std::unexpected("the shortcut \"" + std::string(shortcut) +
                               "\" is already registered");
    }
    auto binding = std::make_unique<Binding>();
    binding->shortcut = std::string(shortcut);
    binding->accelerator = *accelerator;
    binding->handler = std::move(handler);
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator->c_str(), &key, &mods);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    binding->keycode = XKeysymToKeycode(display, key);

    // The modifiers as the X server reports them in a key event's state.
    GdkModifierType real = mods;
    gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(gdk_display_get_default()), &real);
    binding->modifiers = static_cast<unsigned>(real) & 0xFF;

    // keybinder takes the grab (with every combination of the lock modifiers) and reports a grab
    // that the X server refuses (BadAccess: another client holds it). The events themselves are
    // matched here, by key code and modifiers, for presses and releases alike.
    const gboolean bound = keybinder_bind(
        accelerator->c_str(), [](const char*, void*) {}, nullptr);
    if (!bound) {
        return std::unexpected("the system refused the shortcut \"" + std::string(shortcut) +
                               "\": another program may hold it");
    }
    if (!filtering_) {
        gdk_window_add_filter(gdk_get_default_root_window(), &KeyGrabShortcuts::filter, this);
        filtering_ = true;
    }
    bindings_.push_back(std::move(binding));
    return {};
}

GdkFilterReturn KeyGrabShortcuts::filter(GdkXEvent* gdk_event, GdkEvent*, gpointer data) {
    auto& self = *static_cast<KeyGrabShortcuts*>(data);
    const auto* event = static_cast<XEvent*>(gdk_event);
    if (event->type != KeyPress && event->type != KeyRelease) {
        return GDK_FILTER_CONTINUE;
    }
    // Caps Lock and Num Lock do not change a shortcut.
    const unsigned state = event->xkey.state & 0xFF & ~(LockMask | Mod2Mask);
    for (auto& binding : self.bindings_) {
        if (binding->keycode != event->xkey.keycode) {
            continue;
        }
        if (event->type == KeyPress && !binding->pressed && state == binding->modifiers) {
            binding->pressed = true;
            deliver(binding->handler, ShortcutEvent{binding->shortcut, ShortcutState::pressed},
                    static_cast<guint32>(event->xkey.time));
        } else if (event->type == KeyRelease && binding->pressed) {
            binding->pressed = false;
            deliver(binding->handler, ShortcutEvent{binding->shortcut, ShortcutState::released},
                    static_cast<guint32>(event->xkey.time));
        }
    }
    return GDK_FILTER_CONTINUE;
}

void KeyGrabShortcuts::unregister_all() {
    if (filtering_) {
        gdk_window_remove_filter(gdk_get_default_root_window(), &KeyGrabShortcuts::filter, this);
        filtering_ = false;
    }
    for (const auto& binding : bindings_) {
        keybinder_unbind_all(binding->accelerator.c_str());
    }
    bindings_.clear();
}

}  // namespace qm::shell
