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

}  // namespace

std::expected<std::vector<HistoryEntry>, AppError> list_entries(const History& history) {
    std::vector<HistoryEntry> entries;
    {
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
    }  // the connection is released before the image lock is taken
    if (auto cleaned = cleanup_orphan_images(history); !cleaned) {
        return std::unexpected(std::move(cleaned.error()));
    }
    return entries;
}

}  // namespace qm
