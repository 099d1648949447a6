#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "error/app_error.hpp"
#include "runtime/task.hpp"

namespace qm {

struct History;

// Stores a captured image (PNG bytes) as an entry, or moves the existing entry with the same
// picture to the top; prunes; cleans up. Holds the image lock from before the files are written
// until the row is committed and the cleanup has run.
rt::Task<std::expected<void, AppError>> insert_image(const History& history,
                                                     std::vector<std::uint8_t> bytes);

}  // namespace qm
