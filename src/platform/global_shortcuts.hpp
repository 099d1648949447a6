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

    virtual ~GlobalShortcuts() = default;
    // Takes `shortcut` ("Modifier+…+Key", modifiers Super, Shift, Control/Ctrl, Alt) for this
    // program and calls `handler` on each press and release. Fails with a text when the text
    // cannot be parsed, when it is already registered here, or when the system refuses it (another
    // client holds the combination).
    virtual std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                               Handler handler) = 0;
};

}  // namespace qm
