#pragma once

#include <string>
#include <string_view>

namespace qm {

// The seven machine-readable codes; no other code exists.
enum class ErrorCode {
    storage_error,
    duplicate,
    not_found,
    invalid_input,
    window_error,
    paste_error,
    clipboard_error,
};

// The code's static text, as the page receives it.
std::string_view code_text(ErrorCode code);

// The one error record of the program (store, pasteboard, window and paste failures alike): a
// sentence for the user and a fixed code. The underlying cause of a failure is never kept in it.
struct AppError {
    ErrorCode code;
    std::string message;

    AppError(ErrorCode error_code, std::string text) : code(error_code), message(std::move(text)) {}

    static AppError storage(std::string_view message);
    static AppError duplicate();
    static AppError not_found();
    // The general rule: an error made from nothing but a sentence is an input error.
    static AppError from(std::string_view message);

    std::string_view code_text() const { return qm::code_text(code); }

    // {"code":"…","message":"…"}, compact, exactly these two members in this order.
    void append_json(std::string& out) const;
    std::string to_json() const;

    bool operator==(const AppError&) const = default;
};

}  // namespace qm
