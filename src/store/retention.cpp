/*
 * Deletes unpinned entries that are too old or too many, and reads and saves the limits that
 * decide this. The limits live in the single retention row, which the delete statements read for
 * themselves, so saving means updating that row first and pruning afterwards in the same
 * transaction. Pruning works on a connection whose transaction the caller owns. Image files are
 * cleaned up after the save has finished.
 */
#include "store/retention.hpp"

#include "store/database_error.hpp"
#include "store/history.hpp"
#include "store/image_store.hpp"
#include "util/clock.hpp"
#include "util/json_text.hpp"

namespace qm {

namespace {

// With 30 days the limit is 30 * 86400000 = 2592000000 ms before the bound time. The comparison is
// strict, so an entry of exactly that age stays.
constexpr std::string_view age_rule =
    "DELETE FROM clipboard_items WHERE pinned = 0 AND captured_at < "
    "? - (SELECT max_age_days * 86400000 FROM retention WHERE singleton = 1)";

// OFFSET skips the newest max_items unpinned entries and LIMIT -1 takes all the rest: with 503
// unpinned and a limit of 500, the three oldest go. Pinned entries neither count nor get deleted,
// and rowid decides between equal capture times.
constexpr std::string_view count_rule =
    "DELETE FROM clipboard_items WHERE id IN (SELECT id FROM clipboard_items WHERE pinned = 0 "
    "ORDER BY captured_at DESC, rowid DESC "
    "LIMIT -1 OFFSET (SELECT max_items FROM retention WHERE singleton = 1))";

constexpr std::string_view select_retention =
    "SELECT max_items, max_age_days FROM retention WHERE singleton = 1";

constexpr std::string_view update_retention =
    "UPDATE retention SET max_items = ?, max_age_days = ? WHERE singleton = 1";

}  // namespace

// Adds to what `out` already holds, so it can be written inside a larger answer.
void Retention::append_json(std::string& out) const {
    out.append("{\"maxItems\":");
    json::append_uint(out, max_items);
    out.append(",\"maxAgeDays\":");
    json::append_uint(out, max_age_days);
    out.push_back('}');
}

std::string Retention::to_json() const {
    std::string out;
    append_json(out);
    return out;
}

db::Result<void> prune_and_commit(db::Transaction& transaction) {
    // On failure the transaction is left uncommitted for the caller to end.
    if (auto pruned = prune(transaction.connection()); !pruned) {
        return pruned;
    }
    return transaction.commit();
}

db::Result<void> prune_at(db::Connection& connection, std::int64_t now) {
    auto by_age = connection.prepare_cached(age_rule);
    if (!by_age) {
        return std::unexpected(std::move(by_age.error()));
    }
    by_age->bind(1, now);
    if (auto ran = by_age->run(); !ran) {
        return ran;
    }
    auto by_count = connection.prepare_cached(count_rule);
    if (!by_count) {
        return std::unexpected(std::move(by_count.error()));
    }
    // If this fails, the deletions by age are still pending in the caller's transaction.
    return by_count->run();
}

db::Result<void> prune(db::Connection& connection) {
    return prune_at(connection, now_millis());
}

std::expected<Retention, AppError> load_retention(const History& history) {
    auto lease = history.pool->acquire();
    auto query = lease->prepare_cached(select_retention);
    if (!query) {
        return std::unexpected(database_error());
    }
    auto stepped = query->step();
    // A missing retention row is an error here; the defaults of Retention are not used in its
    // place.
    if (!stepped || !*stepped) {
        return std::unexpected(database_error());
    }
    Retention retention;
    // The casts lose nothing: the table's CHECKs keep the values within 1 to 10000 and 1 to 3650.
    retention.max_items = static_cast<std::uint32_t>(query->column("max_items").as_int64());
    retention.max_age_days = static_cast<std::uint32_t>(query->column("max_age_days").as_int64());
    return retention;
}

namespace {

// Checks and saves the rules and prunes with them, in one transaction.
std::expected<void, AppError> save_and_prune(const History& history, Retention retention) {
    // The same ranges as the table's CHECKs, tested first so that a bad value gets its own message
    // and starts no transaction.
    if (retention.max_items < 1 || retention.max_items > 10'000 || retention.max_age_days < 1 ||
        retention.max_age_days > 3'650) {
        return std::unexpected(AppError::from(invalid_retention_message));
    }
    auto transaction = history.pool->begin();
    if (!transaction) {
        return std::unexpected(database_error());
    }
    {
        // Must run before the pruning, which reads the new limits from this row. The statement
        // goes out of scope before the commit.
        auto update = transaction->connection().prepare_cached(update_retention);
        if (!update) {
            return std::unexpected(database_error());
        }
        update->bind(1, std::int64_t{retention.max_items});
        update->bind(2, std::int64_t{retention.max_age_days});
        if (!update->run()) {
            return std::unexpected(database_error());
        }
    }
    if (!prune_and_commit(*transaction)) {
        return std::unexpected(database_error());
    }
    return {};
}

}  // namespace

rt::Task<std::expected<void, AppError>> save_retention(const History& history,
                                                       Retention retention) {
    // save_and_prune runs to its end as an argument, so its transaction is gone before anything is
    // awaited.
    co_return co_await cleanup_after(history, save_and_prune(history, retention));
}

}  // namespace qm
