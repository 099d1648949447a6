#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace qm {

// An image as it travels to or from the pasteboard: 8-bit RGBA, straight alpha, rows from the
// top without padding.
struct PasteboardImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Why a pasteboard read or write failed; the text is for tests and diagnostics only.
struct PasteboardError {
    std::string what;
};

// What a read gives: the content, shared and never changed once handed out. A pasteboard that can
// tell that its content has not changed since an earlier read may hand out the same object again,
// so an unchanged content costs neither a copy nor a new digest (a caller may keep what it derived
// from an object for as long as the same object comes back).
using PasteboardText = std::shared_ptr<const std::string>;
using PasteboardPicture = std::shared_ptr<const PasteboardImage>;

// The system's general pasteboard, once obtained. Reads never block for long when the owner
// does not answer; writes replace the previous contents and keep serving them. A handle may be
// used from several threads (its calls are then served one at a time); separate handles work
// independently, so a read through one does not wait for a write through another.
class Pasteboard {
  public:
    virtual ~Pasteboard() = default;

    // The plain text of the pasteboard (ill-formed UTF-8 replaced), or a failure when there is
    // none. Never null.
    virtual std::expected<PasteboardText, PasteboardError> read_text() = 0;
    // The pasteboard's image decoded to RGBA, or a failure when there is none or it cannot be
    // decoded. Never null.
    virtual std::expected<PasteboardPicture, PasteboardError> read_image() = 0;
    virtual std::expected<void, PasteboardError> write_text(const std::string& text) = 0;
    virtual std::expected<void, PasteboardError> write_image(const PasteboardImage& image) = 0;
};

// Obtains the general pasteboard; none when the system gives none.
class PasteboardProvider {
  public:
    virtual ~PasteboardProvider() = default;
    virtual std::shared_ptr<Pasteboard> general_pasteboard() = 0;
};

}  // namespace qm
