#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clipboard/own_writes.hpp"
#include "error/app_error.hpp"
#include "platform/pasteboard.hpp"
#include "runtime/fifo_mutex.hpp"
#include "runtime/task.hpp"

namespace qm::rt {
class Runtime;
}

namespace qm {

struct History;

inline constexpr std::string_view clipboard_write_stopped_message = "Clipboard write task stopped";
inline constexpr std::string_view clipboard_access_failed_message =
    "Cannot access the system clipboard. Check desktop clipboard support.";
inline constexpr std::string_view clipboard_write_failed_message =
    "Could not write clipboard contents. Try again.";

// What is put on the pasteboard: one text, or one picture in 8-bit RGBA (straight alpha, rows
// from the top without padding, exactly width * height * 4 bytes).
struct ClipboardText {
    std::string text;
};
using ClipboardImage = PasteboardImage;
using ClipboardContent = std::variant<ClipboardText, ClipboardImage>;

// The pasteboard as the writer holds it: obtained on the first write and kept until closed.
struct PasteboardCell {
    explicit PasteboardCell(std::shared_ptr<PasteboardProvider> source)
        : provider(std::move(source)) {}

    std::mutex mutex;
    std::shared_ptr<PasteboardProvider> provider;
    std::shared_ptr<Pasteboard> handle;  // guarded by `mutex`
};

// The pasteboard writer's state. Copies share the same cells.
struct NativeClipboard {
    std::shared_ptr<PasteboardCell> pasteboard;
    // Held by one staging or paste from start to end; waiters are served in arrival order, and
    // none holds a thread while it waits.
    std::shared_ptr<rt::FifoMutex> write_lock;
    std::shared_ptr<OwnWrites> own_writes;
    // Whose blocking pool carries out the writes; the process's runtime outlives the writer.
    rt::Runtime* runtime = nullptr;

    // An empty pasteboard cell that asks `provider` for the pasteboard on the first write, a free
    // write lock and an own-writes record without a record.
    static NativeClipboard create(std::shared_ptr<PasteboardProvider> provider,
                                  rt::Runtime& runtime);

    // Lets go of the pasteboard; a later write obtains it again.
    void close() const;
};

// Records the content's kind and key as the program's own write. A picture whose sides do not fit
// 32 bits is not recorded.
void note_write(OwnWrites& own_writes, const ClipboardContent& content);

// Puts the entries on the pasteboard: the picture of a single image entry, or else the texts of
// the entries in history order joined with the saved separator. The caller holds `write_lock`.
rt::Task<std::expected<void, AppError>> write_entries(const NativeClipboard& clipboard,
                                                      const History& history,
                                                      const std::vector<std::string>& ids);

// write_entries under the write lock.
rt::Task<std::expected<void, AppError>> stage_entries(const NativeClipboard& clipboard,
                                                      const History& history,
                                                      const std::vector<std::string>& ids);

// The blocking part of a write, run on the blocking pool: records the write as the program's own,
// then obtains the pasteboard if needed and replaces its contents.
std::expected<void, AppError> clipboard_write_job(ClipboardContent content,
                                                  std::shared_ptr<OwnWrites> own_writes,
                                                  std::shared_ptr<PasteboardCell> pasteboard);

}  // namespace qm
