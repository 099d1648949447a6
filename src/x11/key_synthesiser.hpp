#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/key_synthesiser.hpp"

namespace qm::x11 {

// Key events for an X11 desktop, made with the XTest extension: the server delivers them as if
// typed, to whichever window has the keyboard focus. Every synthesiser has a connection of its
// own to the display; creating one fails when the display cannot be opened or lacks XTest.
class KeySynthesiserFactory final : public qm::KeySynthesiserFactory {
  public:
    // The display named by $DISPLAY.
    KeySynthesiserFactory() = default;
    explicit KeySynthesiserFactory(std::string display_name);

    std::expected<std::unique_ptr<qm::KeySynthesiser>, KeyEventError> create() override;

  private:
    std::string display_name_;
};

// When no key of the current layout types a character, a spare keycode is bound to it for the
// click. The binding is undone when the synthesiser is discarded, this long after the last event,
// so that the focused application has fetched the changed mapping before it reads the click.
inline constexpr std::chrono::milliseconds spare_binding_grace{50};

}  // namespace qm::x11
