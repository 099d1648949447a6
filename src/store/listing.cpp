#include "store/listing.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "store/database_error.hpp"
#include "store/history.hpp"
#include "store/image_store.hpp"
#include "store/retention.hpp"
#include "util/memory.hpp"

namespace qm {

namespace {

constexpr std::string_view list_query =
    "SELECT * FROM clipboard_items\n"
    "ORDER BY pinned DESC, captured_at DESC, rowid DESC";

// What the rows can hold at most: the number of rows and the bytes of the database's pages in use.
constexpr std::string_view extent_query =
    "SELECT (SELECT count(*) FROM clipboard_items) AS row_count,\n"
    "       (page_count - freelist_count) * page_size AS used_bytes\n"
    "FROM pragma_page_count(), pragma_freelist_count(), pragma_page_size()";

// A row's object beyond its texts: the keys, the id, the hash and the numbers.
constexpr std::size_t object_overhead = 256;

// Room for the whole JSON answer, so that it is written into one block that never moves: every
// object is its texts, which fit in the pages in use, plus its overhead. A text that needs many
// escapes can outgrow it; the answer then grows as any string does. Nothing when the extent cannot
// be read: the answer only starts smaller.
std::size_t answer_capacity(db::Connection& connection) {
    auto extent = connection.prepare_cached(extent_query);
    if (!extent || !extent->step().value_or(false)) {
        return 0;
    }
    const std::int64_t rows = extent->column("row_count").as_int64();
    const std::int64_t bytes = extent->column("used_bytes").as_int64();
    if (rows < 0 || bytes < 0) {
        return 0;
    }
    return 2 + static_cast<std::size_t>(rows) * (object_overhead + 1) +
           static_cast<std::size_t>(bytes);
}

// Prunes and reads every row in display order, in one transaction: `began` runs once the
// transaction has begun, before its first statement; `start` after the pruning, before the read;
// `take` gets each row as it is fetched. When a later step fails, what `take` made of the rows is
// the caller's to drop. The connection is released on return, before the caller awaits the image
// lock.
template <class Start, class Take>
std::expected<void, AppError> prune_and_read(const History& history,
                                             const std::function<void()>& began, Start&& start,
                                             Take&& take) {
    auto transaction = history.pool->begin();
    if (!transaction) {
        return std::unexpected(database_error());
    }
    if (began) {
        began();
    }
    if (!prune(transaction->connection())) {
        return std::unexpected(database_error());
    }
    start(transaction->connection());
    {
        auto query = transaction->connection().prepare_cached(list_query);
        if (!query) {
            return std::unexpected(AppError::storage(read_history_failed_message));
        }
        if (!query->each_row(std::forward<Take>(take))) {
            return std::unexpected(AppError::storage(read_history_failed_message));
        }
    }
    if (!transaction->commit()) {
        return std::unexpected(database_error());
    }
    return {};
}

}  // namespace

rt::Task<std::expected<std::vector<HistoryEntry>, AppError>> list_entries(const History& history) {
    std::vector<HistoryEntry> entries;
    // A row that does not decode is left out.
    auto read = prune_and_read(
        history, nullptr, [](db::Connection&) {},
        [&entries](const db::Statement& row) {
            if (auto entry = map_history_row(row)) {
                entries.push_back(std::move(*entry));
            }
        });
    if (!read) {
        co_return std::unexpected(std::move(read.error()));
    }
    if (auto cleaned = co_await cleanup_orphan_images(history); !cleaned) {
        co_return std::unexpected(std::move(cleaned.error()));
    }
    co_return std::move(entries);
}

rt::Task<std::expected<std::string, AppError>> list_entries_json(const History& history,
                                                                 std::function<void()> began) {
    std::string json;
    HistoryEntry entry;  // one record for every row: its texts keep their room
    auto read = prune_and_read(
        history, began,
        [&json](db::Connection& connection) {
            json.reserve(answer_capacity(connection));
            memory::advise_huge_pages(json.data(), json.capacity());
            json.push_back('[');
        },
        [&json, &entry](const db::Statement& row) {
            if (!read_history_row(row, entry)) {
                return;
            }
            if (json.size() > 1) {
                json.push_back(',');
            }
            entry.append_json(json);
        });
    if (!read) {
        co_return std::unexpected(std::move(read.error()));
    }
    json.push_back(']');
    if (auto cleaned = co_await cleanup_orphan_images(history); !cleaned) {
        co_return std::unexpected(std::move(cleaned.error()));
    }
    co_return std::move(json);
}

}  // namespace qm
