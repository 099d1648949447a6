#pragma once

#include <expected>
#include <string_view>

#include "error/app_error.hpp"

namespace qm {

inline constexpr std::string_view invalid_entry_id_message = "Invalid history item ID";

// Accepts an id in any standard UUID text form (32 digits, hyphenated, braced, URN). The check only
// guards the argument's form: callers bind the text unchanged, so only the stored lower-case
// hyphenated form can match a row.
std::expected<void, AppError> check_entry_id(std::string_view id);

}  // namespace qm
