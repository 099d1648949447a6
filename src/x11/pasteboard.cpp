#include "x11/pasteboard.hpp"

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
#include "util/sha256.hpp"
#include "util/utf8.hpp"
#include "x11/selection_client.hpp"
#include "x11/text_encoding.hpp"

namespace qm::x11 {
namespace {

PasteboardError describe(const SelectionError& error) {
    return PasteboardError{error.what};
}

// Whether a failed read says something about the content itself (no such type, too large,
// undecodable) rather than about this moment (an owner that did not answer, a lost connection):
// only the former may be answered again without asking the owner.
bool is_lasting(const SelectionError& error) {
    return error.kind != SelectionError::Kind::silent &&
           error.kind != SelectionError::Kind::overran &&
           error.kind != SelectionError::Kind::lost && error.kind != SelectionError::Kind::closed;
}

template <class T>
using Read = std::expected<T, SelectionError>;

// The last read of one kind and the owner-change count taken before it began: while the count
// stays the same, the clipboard still holds what that read saw.
template <class T>
struct KeptRead {
    std::uint64_t owner_changes = 0;
    Read<T> result;
};

class SelectionPasteboard final : public Pasteboard {
  public:
    explicit SelectionPasteboard(std::unique_ptr<SelectionClient> client)
        : client_(std::move(client)),
          utf8_string_(client_->atom("UTF8_STRING")),
          text_plain_(client_->atom("text/plain;charset=utf-8")),
          string_(client_->atom("STRING")) {}

    std::expected<PasteboardText, PasteboardError> read_text() override {
        return answer(kept_text_, [this] { return fetch_text(); });
    }

    std::expected<PasteboardPicture, PasteboardError> read_image() override {
        return answer(kept_image_, [this] { return fetch_image(); });
    }

    std::expected<void, PasteboardError> write_text(const std::string& text) override {
        auto utf8_bytes = std::make_shared<const std::string>(text);
        auto latin1_bytes =
            is_ascii(text) ? utf8_bytes : std::make_shared<const std::string>(utf8_to_latin1(text));
        std::vector<OfferedTarget> offer = {
            {utf8_string_, utf8_string_, utf8_bytes},
            {text_plain_, text_plain_, utf8_bytes},
            {string_, XA_STRING, std::move(latin1_bytes)},
        };
        return own(std::move(offer));
    }

    std::expected<void, PasteboardError> write_image(const PasteboardImage& image) override {
        constexpr auto side_max = std::numeric_limits<std::uint32_t>::max();
        if (image.width == 0 || image.height == 0 || image.width > side_max ||
            image.height > side_max) {
            return std::unexpected(PasteboardError{"the image has no valid size"});
        }
        if (image.width > image.pixels.size() / 4 / image.height ||
            image.width * image.height * 4 != image.pixels.size()) {
            return std::unexpected(PasteboardError{"the pixels do not match the image size"});
        }
        auto png = encode_png(static_cast<std::uint32_t>(image.width),
                              static_cast<std::uint32_t>(image.height), image.pixels);
        if (!png) {
            return std::unexpected(PasteboardError{png.error().message});
        }
        const Atom png_atom = client_->atom("image/png");
        std::vector<OfferedTarget> offer = {
            {png_atom, png_atom, std::make_shared<const std::string>(png->begin(), png->end())},
        };
        return own(std::move(offer));
    }

  private:
    // Answers from `kept` while the clipboard's owner has not changed since that read began, else
    // reads anew (`fetch`) and keeps the result when it describes the content. The count is taken
    // before the read, so a change during the read makes the next call read again.
    template <class T, class Fetch>
    std::expected<T, PasteboardError> answer(std::optional<KeptRead<T>>& kept, Fetch fetch) {
        const auto owner_changes = client_->owner_changes();
        if (owner_changes) {
            const std::lock_guard lock(kept_mutex_);
            if (kept && kept->owner_changes == *owner_changes) {
                return as_answer(kept->result);
            }
        }
        Read<T> result = fetch();
        if (owner_changes && (result || is_lasting(result.error()))) {
            const std::lock_guard lock(kept_mutex_);
            kept = KeptRead<T>{*owner_changes, result};
        }
        return as_answer(result);
    }

    template <class T>
    static std::expected<T, PasteboardError> as_answer(const Read<T>& result) {
        if (!result) {
            return std::unexpected(describe(result.error()));
        }
        return *result;
    }

    Read<PasteboardText> fetch_text() {
        // Only a text the owner offers counts: some owners answer every target with whatever
        // they hold, so asking for UTF8_STRING blindly could read a picture's bytes as text.
        auto offered = client_->targets();
        if (!offered) {
            if (offered.error().kind != SelectionError::Kind::refused) {
                return std::unexpected(std::move(offered.error()));
            }
            // An owner without a target list: ask for the usual text type directly.
            auto value = client_->convert(utf8_string_, max_pasteboard_read_bytes);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            return as_utf8(*value);
        }
        for (const Atom target : {utf8_string_, text_plain_, string_}) {
            if (std::find(offered->begin(), offered->end(), target) == offered->end()) {
                continue;
            }
            auto value = client_->convert(target, max_pasteboard_read_bytes);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            return as_utf8(*value);
        }
        return std::unexpected(
            SelectionError{SelectionError::Kind::refused, "the clipboard holds no text"});
    }

    Read<PasteboardPicture> fetch_image() {
        auto offered = client_->targets();
        if (!offered) {
            return std::unexpected(std::move(offered.error()));
        }
        const std::array<Atom, 4> preference = {
            client_->atom("image/png"), client_->atom("image/tiff"), client_->atom("image/bmp"),
            client_->atom("image/jpeg")};
        const auto chosen = std::find_if(preference.begin(), preference.end(), [&](Atom target) {
            return std::find(offered->begin(), offered->end(), target) != offered->end();
        });
        if (chosen == preference.end()) {
            return std::unexpected(
                SelectionError{SelectionError::Kind::refused, "the clipboard holds no image"});
        }
        auto value = client_->convert(*chosen, max_pasteboard_read_bytes);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        if (value->format != 8) {
            return std::unexpected(SelectionError{SelectionError::Kind::bad_reply,
                                                  "the clipboard image is not a byte string"});
        }
        // Without owner-change notifications every read fetches the picture again; while its
        // encoded bytes stay the same, the picture decoded from them is handed out again.
        std::string key = sha256_hex(value->bytes);
        {
            const std::lock_guard lock(kept_mutex_);
            if (decoded_ && key == decoded_key_) {
                return decoded_;
            }
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value->bytes.data());
        auto decoded = decode_pasteboard_image(std::span(bytes, value->bytes.size()));
        value->bytes = std::string();  // the encoded bytes are not needed beside the pixels
        if (!decoded) {
            return std::unexpected(
                SelectionError{SelectionError::Kind::bad_reply, decoded.error().message});
        }
        RgbaImage rgba = to_rgba(std::move(*decoded));
        auto picture = std::make_shared<const PasteboardImage>(
            PasteboardImage{rgba.width, rgba.height, std::move(rgba.pixels)});
        const std::lock_guard lock(kept_mutex_);
        decoded_key_ = std::move(key);
        decoded_ = picture;
        return picture;
    }

    // The owner names the encoding by the property type it answers with; STRING is Latin-1.
    Read<PasteboardText> as_utf8(const SelectionValue& value) const {
        if (value.format != 8) {
            return std::unexpected(SelectionError{SelectionError::Kind::bad_reply,
                                                  "the clipboard text is not a byte string"});
        }
        if (value.type == string_) {
            return std::make_shared<const std::string>(latin1_to_utf8(value.bytes));
        }
        return std::make_shared<const std::string>(utf8::lossy(value.bytes));
    }

    std::expected<void, PasteboardError> own(std::vector<OfferedTarget> offer) {
        auto owned = client_->own(std::move(offer));
        if (!owned) {
            return std::unexpected(describe(owned.error()));
        }
        return {};
    }

    std::unique_ptr<SelectionClient> client_;
    std::mutex kept_mutex_;
    std::optional<KeptRead<PasteboardText>> kept_text_;
    std::optional<KeptRead<PasteboardPicture>> kept_image_;
    std::string decoded_key_;  // SHA-256 of the encoded bytes behind `decoded_`
    PasteboardPicture decoded_;
    Atom utf8_string_;
    Atom text_plain_;
    Atom string_;
};

}  // namespace

PasteboardProvider::PasteboardProvider(std::string display_name)
    : display_name_(std::move(display_name)) {}

std::shared_ptr<Pasteboard> PasteboardProvider::general_pasteboard() {
    auto client = SelectionClient::open(display_name_);
    if (!client) {
        return nullptr;
    }
    return std::make_shared<SelectionPasteboard>(std::move(*client));
}

}  // namespace qm::x11
