#pragma once

namespace qm::shell {

// An event of one window, handed to the window-event handler on the main thread.
class WindowEvent {
  public:
    enum class Kind {
        close_requested,  // the user or the window manager asks to close the window
        focused,
        unfocused,
        destroyed,
    };

    explicit WindowEvent(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // For a close request: keep the window open.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

  private:
    Kind kind_;
    bool close_prevented_ = false;
};

}  // namespace qm::shell
