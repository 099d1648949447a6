#pragma once

#include <memory>
#include <string>

#include "platform/pasteboard.hpp"

namespace qm::x11 {

// The general pasteboard of an X11 desktop: the CLIPBOARD selection. Every pasteboard it gives
// has its own connection to the display and its own event thread, so a read through one handle
// and a write through another proceed at the same time, and a write keeps serving the clipboard
// after it returned, until another program takes it or the handle is destroyed. Where the X
// server reports changes of the clipboard's owner (XFixes), a read while the owner has not changed
// since the last read is answered from that read, without asking the owner again; elsewhere every
// read asks the owner.
class PasteboardProvider final : public qm::PasteboardProvider {
  public:
    // The display named by $DISPLAY.
    PasteboardProvider() = default;
    explicit PasteboardProvider(std::string display_name);

    // None when the display cannot be opened.
    std::shared_ptr<Pasteboard> general_pasteboard() override;

  private:
    std::string display_name_;
};

// Largest clipboard text or encoded image a read accepts. A picture is decoded under the reader's
// own memory bound (decode_pasteboard_image), not under the capture limits, which the store
// applies.
inline constexpr std::size_t max_pasteboard_read_bytes = 64 * 1024 * 1024;

}  // namespace qm::x11
