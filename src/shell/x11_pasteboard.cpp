/*
 * Reads and writes text and images on the X11 clipboard through a selection client. A read asks
 * the owner which targets it offers, converts the preferred one and decodes the bytes; a write
 * encodes the content and takes ownership with a list of targets to answer. The last decoded
 * picture is kept, keyed by the hash of its encoded bytes, and a mutex guards that cache.
 */
#include "shell/x11_pasteboard.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "image/image_codec.hpp"
#include "shell/x11_selection_client.hpp"
#include "shell/x11_text_encoding.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"

namespace qm {
namespace {

// Keeps only the text of the error. A caller that needs to tell kinds apart, as read_text does for
// a refusal, must look before converting.
PasteboardError describe(const x11::SelectionError& error) {
    return PasteboardError{error.what};
}

class X11Pasteboard final : public Pasteboard {
  public:
    // The atoms are looked up through client_, not the parameter, which is already moved from.
    // This relies on client_ being declared before the atoms, because members are initialised in
    // declaration order.
    explicit X11Pasteboard(std::unique_ptr<x11::SelectionClient> client)
        : client_(std::move(client)),
          utf8_string_(client_->atom("UTF8_STRING")),
          text_plain_(client_->atom("text/plain;charset=utf-8")),
          string_(client_->atom("STRING")) {}

    std::expected<std::string, PasteboardError> read_text() override {
        // Only a text the owner offers counts: some owners answer every target with whatever
        // they hold, so asking for UTF8_STRING blindly could read a picture's bytes as text.
        auto offered = client_->targets();
        if (!offered) {
            // Only a refusal leads to the direct request below; any other failure is returned at
            // once.
            if (offered.error().kind != x11::SelectionError::Kind::refused) {
                return std::unexpected(describe(offered.error()));
            }
            // An owner without a target list: ask for the usual text type directly.
            auto value = client_->convert(utf8_string_, max_pasteboard_read_bytes);
            if (!value) {
                return std::unexpected(describe(value.error()));
            }
            return as_utf8(*value);
        }
        // The order is ours, not the owner's: the two UTF-8 targets come before STRING, which
        // cannot carry text outside Latin-1. The first one offered settles the result, so a failed
        // conversion is returned and the next target is not tried.
        for (const Atom target : {utf8_string_, text_plain_, string_}) {
            if (std::find(offered->begin(), offered->end(), target) == offered->end()) {
                continue;
            }
            auto value = client_->convert(target, max_pasteboard_read_bytes);
            if (!value) {
                return std::unexpected(describe(value.error()));
            }
            return as_utf8(*value);
        }
        return std::unexpected(PasteboardError{"the clipboard holds no text"});
    }

    std::expected<PasteboardImage, PasteboardError> read_image() override {
        auto offered = client_->targets();
        if (!offered) {
            return std::unexpected(describe(offered.error()));
        }
        // Earlier entries win whatever order the owner lists them in: an owner offering JPEG and
        // then PNG is asked for PNG.
        const std::array<Atom, 4> preference = {
            client_->atom("image/png"), client_->atom("image/tiff"), client_->atom("image/bmp"),
            client_->atom("image/jpeg")};
        const auto chosen = std::find_if(preference.begin(), preference.end(), [&](Atom target) {
            return std::find(offered->begin(), offered->end(), target) != offered->end();
        });
        if (chosen == preference.end()) {
            return std::unexpected(PasteboardError{"the clipboard holds no image"});
        }
        auto value = client_->convert(*chosen, max_encoded_image_bytes);
        if (!value) {
            return std::unexpected(describe(value.error()));
        }
        // Format is the X property's element size in bits; 16 or 32 would mean an array of
        // numbers, not an encoded file.
        if (value->format != 8) {
            return std::unexpected(PasteboardError{"the clipboard image is not a byte string"});
        }
        // The capture loop reads the clipboard every tick; while the same picture stays there,
        // its decoded pixels are reused instead of decoding it again each time.
        std::string key = sha256_hex(value->bytes);
        {
            // The lock covers only the comparison and the copy, not the decoding below. Two
            // threads that miss together may both decode, and the later one's result stays in the
            // cache.
            const std::lock_guard lock(decoded_mutex_);
            if (decoded_ && key == decoded_key_) {
                return *decoded_;
            }
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value->bytes.data());
        auto decoded = decode_with_limits(std::span(bytes, value->bytes.size()));
        if (!decoded) {
            return std::unexpected(PasteboardError{decoded.error().message});
        }
        RgbaImage rgba = to_rgba(*decoded);
        PasteboardImage image{rgba.width, rgba.height, std::move(rgba.pixels)};
        // Key and pixels change under one lock, so the key matches the pixels beside it. A failed
        // decode has returned before this point and leaves the former pair in place.
        const std::lock_guard lock(decoded_mutex_);
        decoded_key_ = std::move(key);
        decoded_ = image;
        return image;
    }

    std::expected<void, PasteboardError> write_text(const std::string& text) override {
        auto utf8_bytes = std::make_shared<const std::string>(text);
        // ASCII text has the same bytes in both encodings, so the targets can share one string.
        auto latin1_bytes = x11::is_ascii(text)
                                ? utf8_bytes
                                : std::make_shared<const std::string>(x11::utf8_to_latin1(text));
        std::vector<x11::OfferedTarget> offer = {
            {utf8_string_, utf8_string_, utf8_bytes},
            {text_plain_, text_plain_, utf8_bytes},
            {string_, XA_STRING, std::move(latin1_bytes)},
        };
        return own(std::move(offer));
    }

    std::expected<void, PasteboardError> write_image(const PasteboardImage& image) override {
        constexpr auto side_max = std::numeric_limits<std::uint32_t>::max();
        // The zero test also protects the division by the height below, and the upper bound keeps
        // the casts to 32 bits from cutting off a side.
        if (image.width == 0 || image.height == 0 || image.width > side_max ||
            image.height > side_max) {
            return std::unexpected(PasteboardError{"the image has no valid size"});
        }
        // Dividing first keeps the product from overflowing; the product then catches what the
        // division rounds away. For 2 x 2 pixels and 17 bytes, 17 / 4 / 2 gives 2 and passes, but
        // 2 * 2 * 4 = 16 differs from 17 and is refused.
        if (image.width > image.pixels.size() / 4 / image.height ||
            image.width * image.height * 4 != image.pixels.size()) {
            return std::unexpected(PasteboardError{"the pixels do not match the image size"});
        }
        const RgbaImage rgba{static_cast<std::uint32_t>(image.width),
                             static_cast<std::uint32_t>(image.height), image.pixels};
        auto png = encode_png(rgba);
        if (!png) {
            return std::unexpected(PasteboardError{png.error().message});
        }
        // PNG is the only target offered for a picture, whatever format it was first read from.
        const Atom png_atom = client_->atom("image/png");
        std::vector<x11::OfferedTarget> offer = {
            {png_atom, png_atom, std::make_shared<const std::string>(png->begin(), png->end())},
        };
        return own(std::move(offer));
    }

  private:
    // The owner names the encoding by the property type it answers with; STRING is Latin-1.
    std::expected<std::string, PasteboardError> as_utf8(const x11::SelectionValue& value) const {
        if (value.format != 8) {
            return std::unexpected(PasteboardError{"the clipboard text is not a byte string"});
        }
        // The type of the answer decides, not the target asked for, since an owner may answer a
        // UTF-8 request with STRING. Any other type is treated as UTF-8.
        if (value.type == string_) {
            return x11::latin1_to_utf8(value.bytes);
        }
        return utf8::lossy(value.bytes);
    }

    // Takes the selection for the offer and turns the client's error into the pasteboard's own.
    std::expected<void, PasteboardError> own(std::vector<x11::OfferedTarget> offer) {
        auto owned = client_->own(std::move(offer));
        if (!owned) {
            return std::unexpected(describe(owned.error()));
        }
        return {};
    }

    std::unique_ptr<x11::SelectionClient> client_;
    // Guards decoded_key_ and decoded_, which are only valid as a pair.
    std::mutex decoded_mutex_;
    std::string decoded_key_;  // SHA-256 of the encoded bytes behind `decoded_`
    // Empty until a first picture has been decoded.
    std::optional<PasteboardImage> decoded_;
    Atom utf8_string_;
    Atom text_plain_;
    Atom string_;
};

}  // namespace

X11PasteboardProvider::X11PasteboardProvider(std::string display_name)
    : display_name_(std::move(display_name)) {}

// Each call opens a client of its own, so the new pasteboard starts with an empty picture cache.
// Callers must check for null, which means that no client could be opened.
std::shared_ptr<Pasteboard> X11PasteboardProvider::general_pasteboard() {
    auto client = x11::SelectionClient::open(display_name_);
    if (!client) {
        return nullptr;
    }
    return std::make_shared<X11Pasteboard>(std::move(*client));
}

}  // namespace qm
