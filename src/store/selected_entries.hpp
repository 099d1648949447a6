#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "image/image_codec.hpp"
#include "runtime/task.hpp"

namespace qm {

struct History;

// The decoded image of an image entry, or nothing when the id names no image entry.
rt::Task<std::expected<std::optional<RgbaImage>, AppError>> selected_image(const History& history,
                                                                           const std::string& id);

// The texts of the entries in history order, joined with the separator.
std::expected<std::string, AppError> selected_text(const History& history,
                                                   const std::vector<std::string>& ids,
                                                   const std::string& separator);

// Stamps last_used_at of each entry with the current time.
std::expected<void, AppError> mark_used(const History& history,
                                        const std::vector<std::string>& ids);

}  // namespace qm
