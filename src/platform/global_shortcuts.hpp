#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace qm {

// Whether a global shortcut went down or came up.
enum class ShortcutState { pressed, released };

// One event of a registered global shortcut, delivered on the main thread.
struct ShortcutEvent {
    // The shortcut as it was registered, for example "Super+Shift+V".
    std::string shortcut;
    ShortcutState state = ShortcutState::pressed;
    // The display server's time of the key event (X time, in milliseconds): a window raised in
    // answer to the press hands it on, so that the window manager sees the user's own action.
    // 0 when unknown.
    std::uint32_t time = 0;
};

// The desktop's system-wide shortcuts: a key combination that reaches this program whichever
// application has the keyboard focus.
class GlobalShortcuts {
  public:
    using Handler = std::function<void(const ShortcutEvent&)>;
    // Told why a shortcut that was taken is gone; the text is the one its registration would
    // fail with now.
    using LostHandler = std::function<void(std::string_view reason)>;
    // Told that a shortcut that was lost is held again; the text says so.
    using RestoredHandler = std::function<void(std::string_view message)>;

    virtual ~GlobalShortcuts() = default;
    // Takes `shortcut` ("Modifier+…+Key", modifiers Super, Shift, Control/Ctrl, Alt) for this
    // program and calls `handler` on each press and release. Fails with a text when the text
    // cannot be parsed, when it is already registered here, when no key types it, or when the
    // system refuses it (another client holds the combination).
    // The shortcut is taken again whenever the keyboard's mapping changes. When that fails (no key
    // types it any more, or another client took it meanwhile), `lost` is called with the reason,
    // once for each loss and again only when the reason changes. While it is lost the service
    // keeps trying, at each later change and every few seconds in between (another client may
    // let go of it without any change); once it holds the shortcut again, `restored` is called
    // and a later loss is told anew. Every handler is called on the main thread.
    virtual std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                               Handler handler, LostHandler lost,
                                                               RestoredHandler restored) = 0;
};

}  // namespace qm
