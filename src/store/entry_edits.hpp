#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "runtime/task.hpp"

namespace qm {

struct History;

inline constexpr std::size_t max_delete_batch = 10'000;
inline constexpr std::string_view invalid_delete_count_message =
    "Select 1\u201310000 history items to delete";

// Pins or unpins one entry, then applies the retention rules (an entry unpinned past them goes at
// once) and cleans the image folder.
rt::Task<std::expected<void, AppError>> update_pinned(const History& history, std::string_view id,
                                                      bool pinned);

// Replaces the text of one text entry; its place in the history does not change.
std::expected<void, AppError> update_text(const History& history, std::string_view id,
                                          std::string_view text);

// Deletes 1 to 10,000 entries, pinned or not, in one transaction; unknown ids are skipped.
rt::Task<std::expected<void, AppError>> delete_entries(const History& history,
                                                       const std::vector<std::string>& ids);

// Deletes every unpinned entry, or every entry when `include_pinned` is set.
rt::Task<std::expected<void, AppError>> clear_entries(const History& history, bool include_pinned);

}  // namespace qm
