#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "runtime/task.hpp"
#include "store/history_entry.hpp"

namespace qm {

struct History;

inline constexpr std::string_view read_history_failed_message = "Could not read clipboard history";

// The whole history in display order (pinned first, then newest capture, then newest row), after
// applying the retention rules and removing image files that no row references any more.
rt::Task<std::expected<std::vector<HistoryEntry>, AppError>> list_entries(const History& history);

// The same listing as the compact JSON array of its entries, written as the rows are read: the
// answer of "list_history" is built once, without a list of entries beside it. `began`, if given,
// is called once the listing holds the store's connection, before its first statement.
rt::Task<std::expected<std::string, AppError>> list_entries_json(
    const History& history, std::function<void()> began = nullptr);

}  // namespace qm
