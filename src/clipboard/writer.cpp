/*
 * Puts history entries on the pasteboard and notes each write as the program's own. Staging takes
 * the write lock, builds one content from the store and hands it to a job on the blocking pool,
 * which records the write and then uses the pasteboard under the cell's mutex. The write lock
 * orders whole stagings, while the mutex guards the handle, so a close can fall between two jobs
 * but not into the middle of one.
 */
#include "clipboard/writer.hpp"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "image/image_codec.hpp"
#include "runtime/runtime.hpp"
#include "store/selected_entries.hpp"
#include "store/settings.hpp"
#include "util/sha256.hpp"

namespace qm {

NativeClipboard NativeClipboard::create(std::shared_ptr<PasteboardProvider> provider,
                                        rt::Runtime& runtime) {
    return NativeClipboard{std::make_shared<PasteboardCell>(std::move(provider)),
                           std::make_shared<rt::FifoMutex>(), std::make_shared<OwnWrites>(),
                           &runtime};
}

void NativeClipboard::close() const {
    // Declared before the lock and therefore destroyed after it: the reference taken from the cell
    // is dropped once the mutex is free, so releasing the pasteboard does not hold up a job
    // waiting for the mutex.
    std::shared_ptr<Pasteboard> released;
    std::lock_guard lock(pasteboard->mutex);
    released = std::exchange(pasteboard->handle, nullptr);
}

void note_write(OwnWrites& own_writes, const ClipboardContent& content) {
    if (const auto* text = std::get_if<ClipboardText>(&content)) {
        record_write(own_writes, ContentKind::text, sha256_hex(text->text));
        return;
    }
    const auto& image = std::get<ClipboardImage>(content);
    constexpr std::size_t max_side = std::numeric_limits<std::uint32_t>::max();
    // The fingerprint takes 32-bit sides. Without this check the casts below would cut a larger
    // one, turning a width of 4294967296 into 0 and recording a key for other dimensions.
    if (image.width > max_side || image.height > max_side) {
        return;
    }
    record_write(own_writes, ContentKind::image,
                 image_fingerprint(static_cast<std::uint32_t>(image.width),
                                   static_cast<std::uint32_t>(image.height), image.pixels));
}

std::expected<void, AppError> clipboard_write_job(ClipboardContent content,
                                                  std::shared_ptr<OwnWrites> own_writes,
                                                  std::shared_ptr<PasteboardCell> pasteboard) {
    // Recorded first, so that even a write that fails below is known as the program's own.
    note_write(*own_writes, content);

    // Held until the write has ended, so `close` cannot take the handle away while `target` refers
    // to it.
    std::lock_guard lock(pasteboard->mutex);
    if (!pasteboard->handle) {
        pasteboard->handle =
            pasteboard->provider ? pasteboard->provider->general_pasteboard() : nullptr;
        // A failed attempt leaves the handle null, so the next job asks the provider again.
        if (!pasteboard->handle) {
            return std::unexpected(
                AppError(ErrorCode::clipboard_error, std::string(clipboard_access_failed_message)));
        }
    }
    Pasteboard& target = *pasteboard->handle;
    const auto written = std::visit(
        [&](const auto& value) {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, ClipboardText>) {
                return target.write_text(value.text);
            } else {
                return target.write_image(value);
            }
        },
        content);
    if (!written) {
        return std::unexpected(
            AppError(ErrorCode::clipboard_error, std::string(clipboard_write_failed_message)));
    }
    return {};
}

rt::Task<std::expected<void, AppError>> write_entries(const NativeClipboard& clipboard,
                                                      const History& history,
                                                      const std::vector<std::string>& ids) {
    std::optional<ClipboardContent> content;
    // One id is tried as a picture first. If it yields none, `content` stays empty and the text
    // path below takes over; no ids, or several, go there directly.
    if (ids.size() == 1) {
        auto image = co_await selected_image(history, ids.front());
        if (!image) {
            co_return std::unexpected(std::move(image.error()));
        }
        if (*image) {
            RgbaImage& picture = **image;
            content.emplace(
                ClipboardImage{picture.width, picture.height, std::move(picture.pixels)});
        }
    }
    if (!content) {
        auto settings = load_settings(history);
        if (!settings) {
            co_return std::unexpected(std::move(settings.error()));
        }
        auto text = selected_text(history, ids, settings->paste_separator);
        if (!text) {
            co_return std::unexpected(std::move(text.error()));
        }
        content.emplace(ClipboardText{std::move(*text)});
    }

    // The job owns the content and its own shares of the record and the cell, so it refers to
    // nothing in this coroutine's frame. It is `mutable` because it moves them on when it runs,
    // which makes it good for one run.
    auto job = [content = std::move(*content), own_writes = clipboard.own_writes,
                pasteboard = clipboard.pasteboard]() mutable {
        return clipboard_write_job(std::move(content), std::move(own_writes),
                                   std::move(pasteboard));
    };
    auto result = co_await rt::run_blocking(*clipboard.runtime, "pasteboard write", std::move(job));
    // Two results are nested here: the outer one fails when the job delivered no outcome, the
    // inner one carries the job's own error.
    if (!result) {
        co_return std::unexpected(AppError::from(clipboard_write_stopped_message));
    }
    co_return std::move(*result);
}

rt::Task<std::expected<void, AppError>> stage_entries(const NativeClipboard& clipboard,
                                                      const History& history,
                                                      const std::vector<std::string>& ids) {
    // The guard lives in the coroutine frame, and awaiting the write here keeps it there until the
    // write is done. The parameters are references, so the caller must keep their objects alive
    // until this task ends.
    const auto guard = co_await clipboard.write_lock->async_lock();
    co_return co_await write_entries(clipboard, history, ids);
}

}  // namespace qm
