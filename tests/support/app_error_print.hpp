#pragma once

#include <expected>
#include <optional>
#include <ostream>

#include "error/app_error.hpp"

namespace qm {

// Readable failure output for AppError in test assertions.
inline void PrintTo(const AppError& error, std::ostream* out) {
    *out << error.to_json();
}

namespace test {

// The error of a result, or nothing when it succeeded (so a check never reads a missing error).
template <class T>
std::optional<AppError> error_of(const std::expected<T, AppError>& result) {
    if (result) {
        return std::nullopt;
    }
    return result.error();
}

}  // namespace test
}  // namespace qm
