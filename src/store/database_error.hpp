#pragma once

#include <string_view>

#include "error/app_error.hpp"

namespace qm {

namespace db {
struct DbError;
}

inline constexpr std::string_view database_error_message = "Could not update clipboard history";

// Any database driver failure during an operation on an open store: the driver's error is dropped.
AppError database_error(db::DbError error);
// The same failure where no driver error is at hand (a missing row, a failed begin).
AppError database_error();

}  // namespace qm
