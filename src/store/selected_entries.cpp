/*
 * Fetches what the user selected from the history, as one decoded image or as several texts joined
 * by a separator, and stamps entries as used. Ids are checked before they reach a query and are
 * passed as bound parameters. The image path is looked up first, and the file is then read on a
 * blocking task under the image lock. Texts are joined while the rows are fetched, and the checks
 * that decide which error is reported run after the last row.
 */
#include "store/selected_entries.hpp"

#include <unordered_set>

#include "runtime/runtime.hpp"
#include "store/database_error.hpp"
#include "store/entry_ids.hpp"
#include "store/history.hpp"
#include "store/image_files.hpp"
#include "util/clock.hpp"

namespace qm {

namespace {

// Each id becomes one bound parameter, so this also bounds the length of the selection query.
constexpr std::size_t max_selected_ids = 10'000;
constexpr std::size_t max_separator_bytes = 1'024;
// 16 * 1024 * 1024 bytes, separators included.
constexpr std::size_t max_joined_text_bytes = 16'777'216;

constexpr std::string_view selection_size_message =
    "Select 1\u201310000 entries with a separator of at most 1024 bytes";
constexpr std::string_view mixed_selection_message =
    "Select one image, or only text, to paste them together.";
constexpr std::string_view joined_text_message = "Combined clipboard text exceeds the 16 MiB limit";
constexpr std::string_view image_read_stopped_message = "Image read task stopped";

// The id of a text entry matches no row here, just like an unknown id.
constexpr std::string_view image_path_query =
    "SELECT image_path FROM clipboard_items WHERE id = ? AND kind = 'image'";
constexpr std::string_view mark_used_statement =
    "UPDATE clipboard_items SET last_used_at = ? WHERE id = ?";

// The stored path of the image entry with this id, or nothing when there is none.
std::expected<std::optional<std::string>, AppError> image_path_of(db::Pool& pool,
                                                                  const std::string& id) {
    auto lease = pool.acquire();
    auto query = lease->prepare(image_path_query);
    if (!query) {
        return std::unexpected(database_error(std::move(query.error())));
    }
    query->bind(1, id);
    auto row = query->step();
    if (!row) {
        return std::unexpected(database_error(std::move(row.error())));
    }
    if (!*row) {
        return std::optional<std::string>();
    }
    // Copied into a string because the column's text belongs to the statement, which ends with
    // this function.
    return std::optional<std::string>(std::string(query->column("image_path").as_text()));
}

// A count of 3 gives "IN (?,?,?)". The reserve covers it in one allocation: under two characters
// per id, and 52 for the ending. A count of 0 would give an empty list, which selected_text
// refuses beforehand.
std::string selection_query(std::size_t count) {
    std::string sql = "SELECT kind, text FROM clipboard_items WHERE id IN (";
    sql.reserve(sql.size() + 2 * count + 64);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            sql.push_back(',');
        }
        sql.push_back('?');
    }
    sql.append(") ORDER BY pinned DESC, captured_at DESC, rowid DESC");
    return sql;
}

}  // namespace

// `history` is used again after the first await, so it must outlive the task.
rt::Task<std::expected<std::optional<RgbaImage>, AppError>> selected_image(const History& history,
                                                                           const std::string& id) {
    if (auto checked = check_entry_id(id); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    // The statement finishes, and the connection goes back, before the image lock is awaited.
    auto path = image_path_of(*history.pool, id);
    if (!path) {
        co_return std::unexpected(std::move(path.error()));
    }
    // No such image is a success with an empty optional, and it is decided before image storage is
    // needed.
    if (!*path) {
        co_return std::optional<RgbaImage>();
    }
    if (!history.images) {
        co_return std::unexpected(AppError::from(image_storage_unavailable_message));
    }
    // Held until the blocking read has ended, so other holders of this lock cannot work on the
    // image files meanwhile.
    auto guard = co_await history.images->lock().async_lock();
    // The job owns its copy of the store pointer and the path, so it refers to nothing in this
    // coroutine's frame. It is mutable because it moves both on.
    auto job = [store = history.images, file = std::move(**path)]() mutable {
        return read_image_job(std::move(store), std::move(file));
    };
    auto outcome = co_await rt::run_blocking(*history.runtime, "stored image read", std::move(job));
    guard.reset();
    // Two layers of failure: the outer one means the task gave no result, the inner one is the
    // error of the read itself.
    if (!outcome) {
        co_return std::unexpected(AppError::from(image_read_stopped_message));
    }
    if (!*outcome) {
        co_return std::unexpected(std::move(outcome->error()));
    }
    co_return std::optional<RgbaImage>(std::move(**outcome));
}

std::expected<std::string, AppError> selected_text(const History& history,
                                                   const std::vector<std::string>& ids,
                                                   const std::string& separator) {
    // Lengths are in bytes, not characters. An empty separator is accepted.
    if (ids.empty() || ids.size() > max_selected_ids || separator.size() > max_separator_bytes) {
        return std::unexpected(AppError::from(selection_size_message));
    }
    for (const std::string& id : ids) {
        if (auto checked = check_entry_id(id); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    // IN returns a row once however often its id is listed, so rows are compared with distinct
    // ids: a, a, b expects two rows. The views point into `ids`.
    const std::unordered_set<std::string_view> distinct(ids.begin(), ids.end());

    auto lease = history.pool->acquire();
    auto query = lease->prepare(selection_query(ids.size()));
    if (!query) {
        return std::unexpected(database_error(std::move(query.error())));
    }
    // SQLite numbers parameters from 1.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        query->bind(static_cast<int>(i + 1), ids[i]);
    }
    // The rows come in history order. Only what the checks below can use is kept: the kind of
    // every row, and the texts until the joined text would pass its limit.
    std::vector<bool> is_text;
    // Index of the row whose text would pass the limit; kept rather than returned at once, because
    // a missing entry or an earlier image takes precedence.
    std::optional<std::size_t> first_over_limit;
    std::string joined;
    bool saw_other_kind = false;
    auto read = query->each_row([&](const db::Statement& row) {
        const bool text_row = row.column("kind").as_text() == "text";
        is_text.push_back(text_row);
        // After the first image the answer can only be an error, so later texts are not copied.
        saw_other_kind = saw_other_kind || !text_row;
        if (!text_row || saw_other_kind || first_over_limit) {
            return;
        }
        const std::string_view text = row.column("text").as_text();
        // The separator goes between texts, not before the first: 3 and 4 bytes with a separator
        // of 2 make 3 + 2 + 4 = 9. An empty `joined` means no text yet, since the schema forbids
        // empty texts.
        const std::size_t joint = joined.empty() ? 0 : separator.size();
        // A result of exactly the limit is accepted.
        if (joined.size() + joint + text.size() > max_joined_text_bytes) {
            first_over_limit = is_text.size() - 1;
            return;
        }
        joined.append(joined.empty() ? std::string_view() : std::string_view(separator));
        joined.append(text);
    });
    if (!read) {
        return std::unexpected(database_error(std::move(read.error())));
    }
    // One missing entry fails the whole selection, ahead of the mixed and size errors.
    if (is_text.size() != distinct.size()) {
        return std::unexpected(AppError::not_found());
    }
    // The first problem in history order wins: too long at row 2 and an image at row 5 reports the
    // length, the reverse reports the mix. A single image is refused here too.
    for (std::size_t row = 0; row < is_text.size(); ++row) {
        if (!is_text[row]) {
            return std::unexpected(AppError::from(mixed_selection_message));
        }
        // An empty optional equals no index, so this stays false when the limit was kept.
        if (first_over_limit == row) {
            return std::unexpected(AppError::from(joined_text_message));
        }
    }
    return joined;
}

// Ids are checked and written one by one without a shared transaction, so when the third fails,
// the first two keep their new time. An id without an entry updates no row and is not reported.
std::expected<void, AppError> mark_used(const History& history,
                                        const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        if (auto checked = check_entry_id(id); !checked) {
            return checked;
        }
        const std::int64_t now = now_millis();
        // Taken anew for each id, so the connection goes back to the pool between updates.
        auto lease = history.pool->acquire();
        auto update = lease->prepare_cached(mark_used_statement);
        if (!update) {
            return std::unexpected(database_error(std::move(update.error())));
        }
        update->bind(1, now).bind(2, id);
        if (auto ran = update->run(); !ran) {
            return std::unexpected(database_error(std::move(ran.error())));
        }
    }
    return {};
}

}  // namespace qm
