/*
 * Builds the program's error records and writes them as compact JSON. Each factory fixes the code,
 * and two of them fix the sentence as well. append_json adds to a string the caller already holds,
 * while to_json starts a fresh one and goes through append_json, so both give the same text.
 */
#include "error/app_error.hpp"

#include "util/json_text.hpp"

namespace qm {

std::string_view code_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::storage_error:
            return "storage_error";
        case ErrorCode::duplicate:
            return "duplicate";
        case ErrorCode::not_found:
            return "not_found";
        case ErrorCode::invalid_input:
            return "invalid_input";
        case ErrorCode::window_error:
            return "window_error";
        case ErrorCode::paste_error:
            return "paste_error";
        case ErrorCode::clipboard_error:
            return "clipboard_error";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "storage_error";
}

AppError AppError::storage(std::string_view message) {
    return AppError(ErrorCode::storage_error, std::string(message));
}

AppError AppError::duplicate() {
    return AppError(ErrorCode::duplicate, "That text already exists in history");
}

AppError AppError::not_found() {
    return AppError(ErrorCode::not_found, "History item no longer exists");
}

AppError AppError::from(std::string_view message) {
    return AppError(ErrorCode::invalid_input, std::string(message));
}

void AppError::append_json(std::string& out) const {
    out.append("{\"code\":");
    json::append_string(out, code_text());
    out.append(",\"message\":");
    json::append_string(out, message);
    out.push_back('}');
}

std::string AppError::to_json() const {
    std::string out;
    // Just a starting size: keys, quotes and punctuation alone take 24 characters, so a long code
    // or an escaped message can still make the string grow.
    out.reserve(message.size() + 32);
    append_json(out);
    return out;
}

}  // namespace qm
