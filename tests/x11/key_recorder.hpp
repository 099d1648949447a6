#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

// A window on a connection of its own that holds the keyboard focus and records the key events
// it receives, plus changes of the keyboard mapping. Kept apart from the tests because Xlib's
// macros clash with GoogleTest. The keyboard mapping as it was at construction is put back when
// the recorder goes.
class KeyRecorder {
  public:
    KeyRecorder();
    ~KeyRecorder();
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    // Whether the window was mapped and given the focus.
    bool ready() const;

    // The events received since the last call, in order: "press <keycode>",
    // "release <keycode>" and "mapping" for a change of the keyboard mapping.
    std::vector<std::string> take_events();

    // The first key whose symbols include the keysym named `name` ("v", "Control_L"); 0 if none.
    int keycode_of(std::string_view name);
    bool has_symbols(int keycode);

    // Layout changes for the tests: exchange the symbols of the keys that type `a` and `b`, or
    // remove a keysym from every key.
    void swap_keys(std::string_view a, std::string_view b);
    void remove_keysym(std::string_view name);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace qm::test
