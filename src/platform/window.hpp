#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qm {

// The display server's time of the user's input event that a window request answers (X time, in
// milliseconds); `no_event_time` when the request answers no input event of its own.
inline constexpr std::uint32_t no_event_time = 0;

// Why a window request failed; the text is for tests and diagnostics only, never shown.
struct WindowError {
    std::string what;
};

// One window of the application as the back end sees it. Requests may be made from any thread:
// on the main thread they are carried out at once, from any other they are posted to the main
// thread and return without waiting, except `is_visible`, which waits for its answer. A request
// fails only when it cannot be carried out or posted at all (the window is gone, the event loop
// has ended).
class Window {
  public:
    virtual ~Window() = default;

    virtual std::string_view label() const = 0;
    // Whether a web view is in the window (the window "main" always holds the page's).
    virtual bool has_web_view() const = 0;

    virtual std::expected<bool, WindowError> is_visible() = 0;
    virtual std::expected<void, WindowError> hide() = 0;
    virtual std::expected<void, WindowError> show() = 0;
    // Raises the window and gives it the keyboard focus, in answer to the user's input event of
    // `event_time`: a window manager that guards against focus stealing weighs that time. With
    // `no_event_time` the window uses the time of the event being handled, if any, else the
    // server's current time.
    virtual std::expected<void, WindowError> set_focus(std::uint32_t event_time) = 0;
    virtual std::expected<void, WindowError> unmaximize() = 0;
    // Width and height in logical pixels (the display's scale is applied by the window).
    virtual std::expected<void, WindowError> set_size(double width, double height) = 0;
};

}  // namespace qm
