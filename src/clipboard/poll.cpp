#include "clipboard/poll.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "clipboard/own_writes.hpp"
#include "image/image_codec.hpp"
#include "runtime/block_on.hpp"
#include "store/history.hpp"
#include "store/image_capture.hpp"
#include "store/settings.hpp"
#include "store/text_capture.hpp"
#include "util/sha256.hpp"

namespace qm {
namespace {

// What the loop keeps between ticks: the pasteboard it holds and the last content it took into
// account. The last text and the last image key exclude each other.
class CaptureLoop {
  public:
    CaptureLoop(AppHandle app, std::shared_ptr<SharedCaptureStatus> status)
        : app_(std::move(app)), status_(std::move(status)) {}

    void release_pasteboard() { pasteboard_.reset(); }

    void tick() {
        if (!pasteboard_) {
            pasteboard_ = app_.pasteboards ? app_.pasteboards->general_pasteboard() : nullptr;
            if (!pasteboard_) {
                set_status(CaptureStatus::unavailable());
                return;
            }
            set_status(CaptureStatus::running());
        }
        // Setup registers the store before it starts the monitor: a loop without one is a
        // program that was put together wrongly, not a state to wait out.
        const auto history = app_.state<History>();
        if (!history) {
            std::fputs("quillmarch: the capture thread found no history store\n", stderr);
            std::abort();
        }
        if (auto text = pasteboard_->read_text()) {
            take_text(*history, *text);
        } else {
            take_image(*history);
        }
    }

  private:
    void take_text(const History& history, const PasteboardText& read) {
        const std::string& text = *read;
        if (text.empty() || is_last_text(read) || text.size() > max_capture_text_bytes) {
            return;
        }
        last_text_ = text;
        last_text_object_ = read;
        last_image_key_ = std::string();
        if (!baseline_seen_) {
            baseline_seen_ = true;
            return;
        }
        if (is_own_write(ContentKind::text, [&] { return sha256_hex(last_text_); })) {
            return;
        }
        if (rt::block_on(insert_text(history, last_text_))) {
            stored();
        } else {
            set_status(CaptureStatus::text_error());
        }
    }

    void take_image(const History& history) {
        const auto settings = load_settings(history);
        if (!settings || !settings->capture_images) {
            baseline_seen_ = true;
            return;
        }
        const auto image = pasteboard_->read_image();
        constexpr std::size_t max_side = std::numeric_limits<std::uint32_t>::max();
        // Sides beyond 32 bits cannot be keyed or encoded: such a picture counts as unreadable.
        if (!image || (*image)->width > max_side || (*image)->height > max_side) {
            baseline_seen_ = true;
            return;
        }
        const PasteboardImage& picture = **image;
        const auto width = static_cast<std::uint32_t>(picture.width);
        const auto height = static_cast<std::uint32_t>(picture.height);
        std::string key = content_key(*image, width, height);
        if (key == last_image_key_) {
            return;
        }
        last_image_key_ = std::move(key);
        last_text_ = std::string();
        last_text_object_.reset();
        if (!baseline_seen_) {
            baseline_seen_ = true;
            return;
        }
        if (is_own_write(ContentKind::image, [&] { return last_image_key_; })) {
            return;
        }
        std::uint64_t byte_count = 0;
        if (__builtin_mul_overflow(std::uint64_t{width} * 4, std::uint64_t{height}, &byte_count) ||
            byte_count > picture.pixels.size()) {
            return;
        }
        auto png = encode_png(
            width, height, std::span(picture.pixels).first(static_cast<std::size_t>(byte_count)));
        if (!png) {
            return;
        }
        if (rt::block_on(insert_image(history, std::move(*png)))) {
            stored();
        } else {
            set_status(CaptureStatus::image_error());
        }
    }

    // Whether the text equals the last text. The pasteboard hands out the same object while its
    // content is unchanged, and the object the last text was taken from holds its bytes, so that
    // object needs no comparison of a megabyte each tick.
    bool is_last_text(const PasteboardText& text) const {
        return same_object(last_text_object_, text) || *text == last_text_;
    }

    // The content key of the picture, reused for the object it was computed for, as above.
    std::string content_key(const PasteboardPicture& picture, std::uint32_t width,
                            std::uint32_t height) {
        if (!same_object(keyed_picture_, picture)) {
            keyed_picture_ = picture;
            keyed_picture_key_ = image_fingerprint(width, height, picture->pixels);
        }
        return keyed_picture_key_;
    }

    // Asks the own-writes record, when there is one; the key is computed only then.
    template <class KeyFn>
    bool is_own_write(ContentKind kind, KeyFn&& key) {
        const auto own_writes = app_.state<OwnWrites>();
        return own_writes && is_recent_write(*own_writes, kind, key());
    }

    // The memos hold the objects weakly: while a weak reference lives, no other object can take
    // the place of the one it refers to, so an equal owner means the very same object.
    template <class T>
    static bool same_object(const std::weak_ptr<const T>& remembered,
                            const std::shared_ptr<const T>& object) {
        return !remembered.expired() && !remembered.owner_before(object) &&
               !object.owner_before(remembered);
    }

    void stored() {
        set_status(CaptureStatus::running());
        app_.emit(history_changed_event, "null");
    }

    void set_status(CaptureStatus status) { set_capture_status(app_, *status_, status); }

    AppHandle app_;
    std::shared_ptr<SharedCaptureStatus> status_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::string last_text_;
    std::weak_ptr<const std::string> last_text_object_;  // the object `last_text_` came from
    std::string last_image_key_;
    bool baseline_seen_ = false;
    std::weak_ptr<const PasteboardImage> keyed_picture_;
    std::string keyed_picture_key_;
};

}  // namespace

void capture_loop(AppHandle app, std::shared_ptr<std::atomic<bool>> stop_flag,
                  std::shared_ptr<SharedCaptureStatus> status, WakeReceiver wake,
                  std::chrono::nanoseconds period) {
    if (stop_flag->load()) {
        return;
    }
    CaptureLoop loop(std::move(app), std::move(status));
    for (;;) {
        switch (wake.wait_for(period)) {
            case WakeResult::closed:
                return;
            case WakeResult::message:
                loop.release_pasteboard();
                if (stop_flag->load()) {
                    return;
                }
                break;
            case WakeResult::timeout:
                if (stop_flag->load()) {
                    return;
                }
                break;
        }
        try {
            loop.tick();
        } catch (const std::exception&) {
            // Running out of memory on an enormous pasteboard content costs that one look, not
            // the capture thread.
        }
        if (stop_flag->load()) {
            return;
        }
    }
}

}  // namespace qm
