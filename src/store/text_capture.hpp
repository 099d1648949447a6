#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "runtime/task.hpp"

namespace qm {

struct History;

inline constexpr std::size_t max_text_bytes = 1'048'576;
inline constexpr std::string_view invalid_text_message =
    "Clipboard text must contain 1\u20131048576 bytes and no NUL characters";

// The check every stored text passes: 1 to 1,048,576 bytes of well-formed UTF-8 without NUL.
std::expected<void, AppError> validate_text(std::string_view text);

// Lower-case hexadecimal SHA-256 of the text's bytes.
std::string text_fingerprint(std::string_view text);

// Stores a text, or moves the existing entry with the same text to the top; prunes; cleans up.
rt::Task<std::expected<void, AppError>> insert_text(const History& history, std::string_view text);

}  // namespace qm
