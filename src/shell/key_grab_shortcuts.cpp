#include "shell/key_grab_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace qm::shell {

namespace {

// Why a shortcut cannot be taken, as its registration and the report of its loss both say it.
std::string unusable(std::string_view shortcut, std::string_view why) {
    return "The shortcut \"" + std::string(shortcut) + "\" cannot be used: " + std::string(why) +
           ".";
}
// What the end of a loss says.
std::string works_again(std::string_view shortcut) {
    return "The shortcut \"" + std::string(shortcut) + "\" works again.";
}
constexpr std::string_view no_key_types_it = "no key of the keyboard's current layout types it";
constexpr std::string_view held_elsewhere = "another program holds it";

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The X modifiers to which the modifier map binds a key that types `keysym`.
unsigned modifiers_of(Display* display, const XModifierKeymap& map, KeySym keysym) {
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map.max_keypermod; ++i) {
            const KeyCode key = map.modifiermap[modifier * map.max_keypermod + i];
            if (key != 0 && (XkbKeycodeToKeysym(display, key, 0, 0) == keysym ||
                             XkbKeycodeToKeysym(display, key, 0, 1) == keysym)) {
                mask |= 1U << modifier;
            }
        }
    }
    return mask;
}

// The modifiers that Caps Lock, Num Lock and Scroll Lock set, as the server maps them now.
unsigned lock_modifiers(Display* display) {
    unsigned locks = LockMask;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map != nullptr) {
        locks |=
            modifiers_of(display, *map, XK_Num_Lock) | modifiers_of(display, *map, XK_Scroll_Lock);
        XFreeModifiermap(map);
    }
    return locks;
}

// Every combination of the bits of `mask`, none first.
std::vector<unsigned> combinations_of(unsigned mask) {
    std::vector<unsigned> combinations{0};
    for (unsigned bits = mask; bits != 0; bits = (bits - 1) & mask) {
        combinations.push_back(bits);
    }
    return combinations;
}

Window root_of(GdkDisplay* display) {
    return GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_display_get_default_screen(display)));
}

// The accelerator's key code and X modifiers in the keyboard's current mapping; false when no key
// types it or a modifier of it has no X modifier.
bool resolve(GdkDisplay* display, const std::string& accelerator, unsigned& keycode,
             unsigned& modifiers) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    keycode = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), key);
    // The modifiers as the X server reports them in a key event's state.
    GdkModifierType real = mods;
    gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(display), &real);
    modifiers = static_cast<unsigned>(real) & 0xFF;
    const auto virtual_only = GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
    const bool unmapped =
        (mods & virtual_only) != 0 && modifiers == (static_cast<unsigned>(mods) & 0xFF);
    return keycode != 0 && !unmapped;
}

void ungrab(GdkDisplay* display, unsigned keycode, unsigned modifiers,
            std::vector<unsigned>& grabbed) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    for (const unsigned locks : grabbed) {
        XUngrabKey(x, static_cast<int>(keycode), modifiers | locks, root_of(display));
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    grabbed.clear();
}

// Grabs the key with the modifiers and each combination of the lock modifiers (`locks`) that are
// not among them. False, with no grab kept, when the server refuses one (BadAccess: another client
// holds it).
bool grab(GdkDisplay* display, unsigned keycode, unsigned modifiers, unsigned locks,
          std::vector<unsigned>& grabbed) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    grabbed = combinations_of(locks & ~modifiers);
    gdk_x11_display_error_trap_push(display);
    for (const unsigned locks : grabbed) {
        XGrabKey(x, static_cast<int>(keycode), modifiers | locks, root_of(display), False,
                 GrabModeAsync, GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        ungrab(display, keycode, modifiers, grabbed);
        return false;
    }
    return true;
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
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        return gdk_x11_get_server_time(gdk_window);
    }
    return GDK_CURRENT_TIME;
}

KeyGrabShortcuts::KeyGrabShortcuts(std::chrono::milliseconds retry_period)
    : retry_period_(retry_period) {}

KeyGrabShortcuts::~KeyGrabShortcuts() {
    unregister_all();
}

std::expected<void, std::string> KeyGrabShortcuts::register_shortcut(std::string_view shortcut,
                                                                     Handler handler,
                                                                     LostHandler lost,
                                                                     RestoredHandler restored) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::unexpected("global shortcuts need an X11 display");
    }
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
    binding->lost = std::move(lost);
    binding->restored = std::move(restored);
    // Once the mapping is followed, its changes keep the lock modifiers up to date.
    if (!filtering_) {
        read_lock_modifiers(display);
    }
    if (auto taken = take(display, *binding); !taken) {
        return taken;
    }
    if (!filtering_) {
        gdk_window_add_filter(gdk_get_default_root_window(), &KeyGrabShortcuts::filter, this);
        g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed",
                         G_CALLBACK(&KeyGrabShortcuts::on_keys_changed), this);
        filtering_ = true;
    }
    bindings_.push_back(std::move(binding));
    return {};
}

void KeyGrabShortcuts::read_lock_modifiers(GdkDisplay* display) {
    locks_ = lock_modifiers(GDK_DISPLAY_XDISPLAY(display));
    ++lock_mask_reads_;
}

std::expected<void, std::string> KeyGrabShortcuts::take(GdkDisplay* display,
                                                        Binding& binding) const {
    if (!resolve(display, binding.accelerator, binding.keycode, binding.modifiers)) {
        return std::unexpected(unusable(binding.shortcut, no_key_types_it));
    }
    if (!grab(display, binding.keycode, binding.modifiers, locks_, binding.grabbed)) {
        return std::unexpected(unusable(binding.shortcut, held_elsewhere));
    }
    return {};
}

void KeyGrabShortcuts::retake(GdkDisplay* display, Binding& binding, Reports& reports) const {
    auto taken = take(display, binding);
    if (taken) {
        if (binding.loss && binding.restored) {
            reports.emplace_back([restored = binding.restored,
                                  message = works_again(binding.shortcut)] { restored(message); });
        }
        binding.loss.reset();
        return;
    }
    if (binding.loss == taken.error()) {
        return;
    }
    binding.loss = taken.error();
    if (binding.lost) {
        reports.emplace_back(
            [lost = binding.lost, reason = std::move(taken.error())] { lost(reason); });
    }
}

bool KeyGrabShortcuts::any_lost() const {
    return std::ranges::any_of(bindings_, [](const auto& b) { return b->loss.has_value(); });
}

void KeyGrabShortcuts::follow_losses() {
    if (!any_lost()) {
        stop_retrying();
    } else if (retry_source_ == 0) {
        retry_source_ =
            g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(retry_period_.count()),
                               &KeyGrabShortcuts::on_retry, this, nullptr);
    }
}

void KeyGrabShortcuts::stop_retrying() {
    if (retry_source_ != 0) {
        g_source_remove(std::exchange(retry_source_, 0));
    }
}

GdkFilterReturn KeyGrabShortcuts::filter(GdkXEvent* gdk_event, GdkEvent*, gpointer data) {
    auto& self = *static_cast<KeyGrabShortcuts*>(data);
    const auto* event = static_cast<XEvent*>(gdk_event);
    if (event->type != KeyPress && event->type != KeyRelease) {
        return GDK_FILTER_CONTINUE;
    }
    // Caps Lock, Num Lock and Scroll Lock do not change a shortcut (unless it names their
    // modifier).
    const XKeyEvent& key = event->xkey;
    const auto time = static_cast<std::uint32_t>(key.time);
    for (auto& binding : self.bindings_) {
        if (binding->keycode != key.keycode) {
            continue;
        }
        const unsigned state = key.state & 0xFF & ~(self.locks_ & ~binding->modifiers);
        if (event->type == KeyPress && !binding->pressed && state == binding->modifiers) {
            binding->pressed = true;
            if (binding->handler) {
                binding->handler(ShortcutEvent{binding->shortcut, ShortcutState::pressed, time});
            }
        } else if (event->type == KeyRelease && binding->pressed) {
            binding->pressed = false;
            if (binding->handler) {
                binding->handler(ShortcutEvent{binding->shortcut, ShortcutState::released, time});
            }
        }
    }
    return GDK_FILTER_CONTINUE;
}

// A new keyboard mapping may move the key, its modifiers or the lock modifiers: every grab is
// taken again, and a shortcut that cannot be is told lost.
void KeyGrabShortcuts::on_keys_changed(GdkKeymap*, gpointer data) {
    auto& self = *static_cast<KeyGrabShortcuts*>(data);
    GdkDisplay* display = gdk_display_get_default();
    for (const auto& binding : self.bindings_) {
        ungrab(display, binding->keycode, binding->modifiers, binding->grabbed);
    }
    self.read_lock_modifiers(display);
    Reports reports;
    for (const auto& binding : self.bindings_) {
        // A press held across the change belongs to the grab that is gone.
        binding->pressed = false;
        self.retake(display, *binding, reports);
    }
    self.follow_losses();
    for (const auto& report : reports) {
        report();
    }
}

// Another client may have let go of a lost shortcut: each one is tried again, with the mapping
// as it is. The source ends with the last loss.
gboolean KeyGrabShortcuts::on_retry(gpointer data) {
    auto& self = *static_cast<KeyGrabShortcuts*>(data);
    GdkDisplay* display = gdk_display_get_default();
    Reports reports;
    for (const auto& binding : self.bindings_) {
        if (binding->loss) {
            self.retake(display, *binding, reports);
        }
    }
    const bool lost = self.any_lost();
    if (!lost) {
        self.retry_source_ = 0;  // removed as this returns
    }
    // Nothing of `self` is used after the reports: a handler may let every shortcut go.
    for (const auto& report : reports) {
        report();
    }
    return lost ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void KeyGrabShortcuts::unregister_all() {
    stop_retrying();
    if (!filtering_) {
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    gdk_window_remove_filter(gdk_get_default_root_window(), &KeyGrabShortcuts::filter, this);
    g_signal_handlers_disconnect_by_data(gdk_keymap_get_for_display(display), this);
    filtering_ = false;
    for (const auto& binding : bindings_) {
        ungrab(display, binding->keycode, binding->modifiers, binding->grabbed);
    }
    bindings_.clear();
}

}  // namespace qm::shell
