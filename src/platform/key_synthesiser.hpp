#pragma once

#include <expected>
#include <memory>
#include <string>

namespace qm {

// Why a key event could not be made or sent; for tests and diagnostics only.
struct KeyEventError {
    std::string what;
};

// Posts synthetic key events to whatever application has the keyboard focus, from an event source
// of its own. Each keystroke uses a fresh synthesiser. Discarding it releases every key that it
// still holds down, then its event source. Posting reports no delivery: a success means the
// events were handed to the system.
class KeySynthesiser {
  public:
    virtual ~KeySynthesiser() = default;

    // The paste shortcut's modifier: Control on this desktop.
    virtual std::expected<void, KeyEventError> press_paste_modifier() = 0;
    virtual std::expected<void, KeyEventError> release_paste_modifier() = 0;
    // One press and one release of the key that types `character` in the current keyboard
    // layout, whichever key that is.
    virtual std::expected<void, KeyEventError> click_character(char32_t character) = 0;
};

// Makes synthesisers; fails when no event source can be created.
class KeySynthesiserFactory {
  public:
    virtual ~KeySynthesiserFactory() = default;
    virtual std::expected<std::unique_ptr<KeySynthesiser>, KeyEventError> create() = 0;
};

}  // namespace qm
