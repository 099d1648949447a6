#pragma once

#include <expected>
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

}  // namespace qm
