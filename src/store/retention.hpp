#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "runtime/task.hpp"
#include "store/sqlite.hpp"

namespace qm {

struct History;

// The retention rules: how many unpinned entries are kept, and for how many days.
struct Retention {
    std::uint32_t max_items = 500;
    std::uint32_t max_age_days = 30;

    bool operator==(const Retention&) const = default;

    // {"maxItems":…,"maxAgeDays":…}
    void append_json(std::string& out) const;
    std::string to_json() const;
};

// Reads the retention row.
std::expected<Retention, AppError> load_retention(const History& history);

// Checks and saves the rules, prunes with them at once, and cleans the image folder.
rt::Task<std::expected<void, AppError>> save_retention(const History& history, Retention retention);

inline constexpr std::string_view invalid_retention_message =
    "Retention must be 1\u201310000 items and 1\u20133650 days";

// Applies both rules on the caller's transaction: the age rule, then the count rule. The limits
// are read from the retention row by the statements themselves, so a change made earlier in the
// same transaction already applies. Never begins, commits or rolls back.
db::Result<void> prune(db::Connection& transaction_connection);

// The same at a given time (Unix milliseconds) instead of the wall clock.
db::Result<void> prune_at(db::Connection& transaction_connection, std::int64_t now);

// Prunes on the transaction and commits it: the ending that every pruning operation shares.
db::Result<void> prune_and_commit(db::Transaction& transaction);

}  // namespace qm
