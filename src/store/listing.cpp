#include "store/listing.hpp"

#include "store/database_error.hpp"
#include "store/history.hpp"
#include "store/image_store.hpp"
#include "store/retention.hpp"

namespace qm {

namespace {

constexpr std::string_view list_query =
    "SELECT * FROM clipboard_items\n"
    "ORDER BY pinned DESC, captured_at DESC, rowid DESC";

// Prunes and reads every row in display order, in one transaction.
std::expected<std::vector<HistoryEntry>, AppError> prune_and_read(const History& history) {
    std::vector<HistoryEntry> entries;
    auto transaction = history.pool->begin();
    if (!transaction) {
        return std::unexpected(database_error());
    }
    if (!prune(transaction->connection())) {
        return std::unexpected(database_error());
    }
    {
        auto query = transaction->connection().prepare_cached(list_query);
        if (!query) {
            return std::unexpected(AppError::storage(read_history_failed_message));
        }
        // Rows are decoded as they are fetched; one that does not decode is left out.
        auto read = query->each_row([&entries](const db::Statement& row) {
            if (auto entry = map_history_row(row)) {
                entries.push_back(std::move(*entry));
            }
        });
        if (!read) {
            return std::unexpected(AppError::storage(read_history_failed_message));
        }
    }
    if (!transaction->commit()) {
        return std::unexpected(database_error());
    }
    return entries;
}

}  // namespace

rt::Task<std::expected<std::vector<HistoryEntry>, AppError>> list_entries(const History& history) {
    auto entries = prune_and_read(history);
    if (!entries) {
        co_return std::move(entries);
    }
    // The connection is released before the image lock is awaited.
    if (auto cleaned = co_await cleanup_orphan_images(history); !cleaned) {
        co_return std::unexpected(std::move(cleaned.error()));
    }
    co_return std::move(entries);
}

}  // namespace qm
