/*
 * Checks the errors handed to callers: the code and message that AppError's constructors and
 * factories set, the conversion of a database error, and the JSON text made by to_json().
 */
#include <gtest/gtest.h>

#include "error/app_error.hpp"
#include "store/database_error.hpp"
#include "store/sqlite.hpp"

namespace qm {
namespace {

TEST(AppErrorTest, ConstructorsCarryTheirFixedCodeAndMessage) {
    struct Case {
        AppError error;
        std::string_view code;
        std::string_view message;
    };
    const Case cases[] = {
        {AppError::storage("Could not access clipboard image storage"), "storage_error",
         "Could not access clipboard image storage"},
        {AppError::duplicate(), "duplicate", "That text already exists in history"},
        {AppError::not_found(), "not_found", "History item no longer exists"},
        {AppError::from("Invalid history item ID"), "invalid_input", "Invalid history item ID"},
        {AppError(ErrorCode::window_error, "w"), "window_error", "w"},
        {AppError(ErrorCode::paste_error, "p"), "paste_error", "p"},
        {AppError(ErrorCode::clipboard_error, "c"), "clipboard_error", "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.error.code_text(), c.code);
        EXPECT_EQ(c.error.message, c.message);
    }
}

TEST(AppErrorTest, DatabaseErrorDropsTheDriverError) {
    // Extended SQLite codes keep the primary code in the low byte: 2067 & 0xFF and 1555 & 0xFF are
    // both 19. Even these constraint codes become the plain storage error, not a duplicate, and
    // the driver's text must not appear in the JSON.
    for (int code : {19, 2067, 1555, 5, 21}) {
        SCOPED_TRACE(code);
        const AppError error = database_error(db::DbError{code & 0xFF, code, "secret driver text"});
        EXPECT_EQ(error.to_json(),
                  R"({"code":"storage_error","message":"Could not update clipboard history"})");
    }
}

TEST(AppErrorTest, JsonFormEscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string message;
        std::string json_message;
    };
    // Literals are split after \xFF because a following "b" would be read as another hex digit.
    // The lengths given keep embedded NULs. In the last case ED A0 80 encodes a surrogate, which
    // UTF-8 forbids, and its three bytes become three U+FFFD.
    const Case cases[] = {
        {"Clipboard text must contain 1\u20131048576 bytes and no NUL characters",
         "Clipboard text must contain 1\u20131048576 bytes and no NUL characters"},
        {"say \"hi\"\nnext\\line\ttab", R"(say \"hi\"\nnext\\line\ttab)"},
        {std::string("nul\0bell\x07", 9), R"(nul\u0000bell\u0007)"},
        {"", ""},
        {"caf\xC3\xA9 / \xF0\x9F\x93\x8B", "caf\xC3\xA9 / \xF0\x9F\x93\x8B"},
        // Ill-formed UTF-8 never breaks the output: each bad sequence becomes U+FFFD.
        {"a\xFF"
         "b\xC3",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        // from() sets the code to invalid_input, so only the message part varies between cases.
        EXPECT_EQ(AppError::from(c.message).to_json(),
                  R"({"code":"invalid_input","message":")" + c.json_message + "\"}")
            << c.message;
    }
}

}  // namespace
}  // namespace qm
