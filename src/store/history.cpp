/*
 * Opens the clipboard history in a fixed order: database, migration, pruning, image folder, moved
 * images and finally orphan cleanup. The steps up to the moved images run synchronously in
 * open_store, and open_history then awaits the cleanup. The first failure ends the opening with a
 * StoreOpenError, and no handle is returned.
 */
#include "store/history.hpp"

#include <utility>

#include "store/migrations.hpp"
#include "store/moved_images.hpp"
#include "store/retention.hpp"

namespace qm {

namespace {

// Unlike the later edits, this keeps the driver's error, which the opening reports in full.
std::expected<void, StoreOpenError> prune_once(db::Pool& pool) {
    auto transaction = pool.begin();
    if (!transaction) {
        return std::unexpected(StoreOpenError::database(std::move(transaction.error())));
    }
    if (auto ended = prune_and_commit(*transaction); !ended) {
        return std::unexpected(StoreOpenError::database(std::move(ended.error())));
    }
    return {};
}

// Every step of the opening before the first orphan cleanup.
std::expected<std::shared_ptr<History>, StoreOpenError> open_store(
    const std::filesystem::path& database_path, rt::Runtime& runtime) {
    auto pool = db::Pool::open(database_path, true);
    if (!pool) {
        return std::unexpected(StoreOpenError::database(std::move(pool.error())));
    }
    // The schema must be current before pruning and the image steps work on its rows.
    if (auto migrated = migrate(**pool); !migrated) {
        return std::unexpected(std::move(migrated.error()));
    }

    auto history = std::make_shared<History>();
    history->pool = std::move(*pool);
    history->runtime = &runtime;

    // history->images is still null here, so pruning is given the pool alone; files left behind by
    // pruned rows wait for the cleanup at the end.
    if (auto pruned = prune_once(*history->pool); !pruned) {
        return std::unexpected(std::move(pruned.error()));
    }

    std::filesystem::path images_path = database_path;
    // Swaps the last extension only: "history.sqlite" becomes "history.images" in the same folder.
    images_path.replace_extension("images");
    auto images = ImageStore::open(std::move(images_path));
    if (!images) {
        return std::unexpected(
            StoreOpenError::invalid_data(std::string(image_storage_unavailable_message)));
    }
    history->images = std::make_shared<ImageStore>(std::move(*images));

    // Must come before the orphan cleanup: until the rows point at this folder, their files in it
    // would look unreferenced and be removed.
    if (auto adopted = adopt_moved_images(*history->pool, *history->images); !adopted) {
        return std::unexpected(StoreOpenError::database(std::move(adopted.error())));
    }

    return history;
}

}  // namespace

rt::Task<std::expected<std::shared_ptr<History>, StoreOpenError>> open_history(
    const std::filesystem::path& database_path, rt::Runtime& runtime) {
    auto history = open_store(database_path, runtime);
    if (!history) {
        co_return std::move(history);
    }
    // A failed cleanup fails the whole opening, though the migration and pruning before it stay
    // committed.
    if (!co_await cleanup_orphan_images(**history)) {
        co_return std::unexpected(
            StoreOpenError::invalid_data(std::string(image_cleanup_failed_message)));
    }
    co_return std::move(history);
}

}  // namespace qm
