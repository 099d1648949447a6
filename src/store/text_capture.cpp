#include "store/text_capture.hpp"

#include "store/database_error.hpp"
#include "store/history.hpp"
#include "store/image_store.hpp"
#include "store/retention.hpp"
#include "util/clock.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace qm {

namespace {

// A new text gets a new row; a text already present keeps its row, which only moves to the top.
// captured_at is above every captured_at in the table, whatever the clock says.
constexpr std::string_view insert_statement =
    "INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at)\n"
    "VALUES (?, 'text', ?, ?, ?, MAX(?, COALESCE((SELECT MAX(captured_at) + 1 FROM "
    "clipboard_items), 0)))\n"
    "ON CONFLICT(kind, hash) DO UPDATE SET captured_at = excluded.captured_at";

constexpr std::string_view save_failed_message = "Could not save clipboard history";

}  // namespace

std::expected<void, AppError> validate_text(std::string_view text) {
    // Ill-formed bytes would reach the page as U+FFFD, so two rows could differ only in bytes
    // that nobody can see or tell apart.
    if (text.empty() || text.size() > max_text_bytes || text.find('\0') != std::string_view::npos ||
        !utf8::is_valid(text)) {
        return std::unexpected(AppError::from(invalid_text_message));
    }
    return {};
}

std::string text_fingerprint(std::string_view text) {
    return sha256_hex(text);
}

namespace {

// Inserts the text or moves its entry to the top, and prunes, in one transaction.
std::expected<void, AppError> insert_and_prune(const History& history, std::string_view text) {
    if (auto valid = validate_text(text); !valid) {
        return valid;
    }
    auto transaction = history.pool->begin();
    if (!transaction) {
        return std::unexpected(database_error());
    }
    const std::string key = text_fingerprint(text);
    const std::string id = uuid::new_v4();
    const std::int64_t created_at = now_millis();
    const std::int64_t captured_at = now_millis();
    {
        auto insert = transaction->connection().prepare_cached(insert_statement);
        if (!insert) {
            return std::unexpected(AppError::storage(save_failed_message));
        }
        insert->bind(1, id).bind(2, text).bind(3, key).bind(4, created_at).bind(5, captured_at);
        if (!insert->run()) {
            return std::unexpected(AppError::storage(save_failed_message));
        }
    }
    if (!prune_and_commit(*transaction)) {
        return std::unexpected(database_error());
    }
    return {};
}

}  // namespace

rt::Task<std::expected<void, AppError>> insert_text(const History& history, std::string_view text) {
    co_return co_await cleanup_after(history, insert_and_prune(history, text));
}

}  // namespace qm
