/*
 * Stores a captured image in three steps under the image lock: the files are written on the
 * blocking pool, the row is recorded and old rows pruned in one transaction, and then unreferenced
 * files are removed. Each step starts only if the one before succeeded, and its error goes back to
 * the caller.
 */
#include "store/image_capture.hpp"

#include "runtime/runtime.hpp"
#include "store/database_error.hpp"
#include "store/history.hpp"
#include "store/image_files.hpp"
#include "store/retention.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace qm {

namespace {

// On a conflict only captured_at changes, so the existing row keeps its id, created_at and paths.
// The MAX puts the entry above all others even if the clock stands still or goes back: at 1000
// with a newest row of 1005 it stores 1006. In an empty table COALESCE gives 0 and the clock value
// is used.
constexpr std::string_view insert_image_sql =
    "INSERT INTO clipboard_items (id, kind, image_path, thumbnail_path, width, height, hash, "
    "created_at, captured_at)\n"
    "VALUES (?, 'image', ?, ?, ?, ?, ?, ?, MAX(?, COALESCE((SELECT MAX(captured_at) + 1 FROM "
    "clipboard_items), 0)))\n"
    "ON CONFLICT(kind, hash) DO UPDATE SET captured_at = excluded.captured_at";

// The row of a stored image, inserted or moved to the top, and the pruning, in one transaction.
std::expected<void, AppError> record_image(db::Pool& pool, const StoredImage& stored) {
    auto transaction = pool.begin();
    if (!transaction) {
        return std::unexpected(database_error(std::move(transaction.error())));
    }
    const std::string id = uuid::new_v4();
    const std::int64_t created_at = now_millis();
    const std::int64_t captured_at = now_millis();
    {
        // The inner block ends the statement's life before prune_and_commit runs.
        auto insert = transaction->connection().prepare_cached(insert_image_sql);
        if (!insert) {
            return std::unexpected(database_error(std::move(insert.error())));
        }
        insert->bind(1, id)
            .bind(2, stored.image_path)
            .bind(3, stored.thumbnail_path)
            .bind(4, std::int64_t{stored.width})
            .bind(5, std::int64_t{stored.height})
            .bind(6, stored.hash)
            .bind(7, created_at)
            .bind(8, captured_at);
        if (auto ran = insert->run(); !ran) {
            return std::unexpected(database_error(std::move(ran.error())));
        }
    }
    if (auto ended = prune_and_commit(*transaction); !ended) {
        return std::unexpected(database_error(std::move(ended.error())));
    }
    return {};
}

}  // namespace

rt::Task<std::expected<void, AppError>> insert_image(const History& history,
                                                     std::vector<std::uint8_t> bytes) {
    if (!history.images) {
        co_return std::unexpected(AppError::from(image_storage_unavailable_message));
    }
    // Held from before the files are written until the row is committed and the cleanup has run,
    // so no cleanup can see the new files without their row.
    const auto guard = co_await history.images->lock().async_lock();
    // The job holds its own reference to the store and owns the bytes; `mutable` lets it move both
    // on.
    auto job = [store = history.images, bytes = std::move(bytes)]() mutable {
        return store_image_job(std::move(store), std::move(bytes));
    };
    auto outcome = co_await rt::run_blocking(*history.runtime, "image files write", std::move(job));
    // The outer result tells whether the job finished, the inner one whether storing worked.
    if (!outcome) {
        co_return std::unexpected(AppError::from(image_task_stopped_message));
    }
    if (!*outcome) {
        co_return std::unexpected(std::move(outcome->error()));
    }
    if (auto recorded = record_image(*history.pool, **outcome); !recorded) {
        co_return recorded;
    }
    // The locked variant is needed here: cleanup_orphan_images would wait for the lock that
    // `guard` already holds.
    co_return co_await cleanup_orphan_images_locked(history);
}

}  // namespace qm
