/*
 * Changes stored clipboard entries: pinning, replacing text, deleting and clearing. Ids and text
 * are checked before a connection is taken, and driver failures become the general database error.
 * The edits that can remove rows pass their result through cleanup_after, which deals with the
 * image folder; replacing text does not, as it touches text rows only.
 */
#include "store/entry_edits.hpp"

#include "store/database_error.hpp"
#include "store/entry_ids.hpp"
#include "store/history.hpp"
#include "store/image_store.hpp"
#include "store/retention.hpp"
#include "store/text_capture.hpp"

namespace qm {

namespace {

constexpr std::string_view update_pinned_statement =
    "UPDATE clipboard_items SET pinned = ? WHERE id = ?";
// The kind test makes an image's id match nothing, so update_text reports it as not found.
constexpr std::string_view update_text_statement =
    "UPDATE clipboard_items SET text = ?, hash = ? WHERE id = ? AND kind = 'text'";
constexpr std::string_view delete_statement = "DELETE FROM clipboard_items WHERE id = ?";
// Bound to 1, the parameter makes the condition true for every row; bound to 0, it leaves just the
// unpinned ones.
constexpr std::string_view clear_statement = "DELETE FROM clipboard_items WHERE pinned = 0 OR ?";

std::int64_t flag(bool value) {
    return value ? 1 : 0;
}

// Sets the pin and prunes, in one transaction.
std::expected<void, AppError> pin_and_prune(const History& history, std::string_view id,
                                            bool pinned) {
    if (auto checked = check_entry_id(id); !checked) {
        return checked;
    }
    auto transaction = history.pool->begin();
    if (!transaction) {
        return std::unexpected(database_error());
    }
    {
        // The inner block ends the statement's handle before the pruning and the commit run on the
        // same connection.
        auto update = transaction->connection().prepare_cached(update_pinned_statement);
        if (!update) {
            return std::unexpected(database_error());
        }
        update->bind(1, flag(pinned)).bind(2, id);
        if (!update->run()) {
            return std::unexpected(database_error());
        }
        // SQLite counts matched rows even when the value stays the same, so pinning an already
        // pinned entry succeeds and zero means that the id has no row.
        if (update->changes() == 0) {
            return std::unexpected(AppError::not_found());
        }
    }
    // Pruning shares the transaction, so a new pin state is not committed without the retention
    // rules applied to it.
    if (!prune_and_commit(*transaction)) {
        return std::unexpected(database_error());
    }
    return {};
}

// Deletes the rows of the ids, in one transaction.
std::expected<void, AppError> delete_rows(const History& history,
                                          const std::vector<std::string>& ids) {
    if (ids.empty() || ids.size() > max_delete_batch) {
        return std::unexpected(AppError::from(invalid_delete_count_message));
    }
    // Every id is checked before the transaction begins, so one malformed id at the end of the
    // list refuses the whole batch with nothing deleted.
    for (const auto& id : ids) {
        if (auto checked = check_entry_id(id); !checked) {
            return checked;
        }
    }
    auto transaction = history.pool->begin();
    if (!transaction) {
        return std::unexpected(database_error());
    }
    for (const auto& id : ids) {
        // A fresh handle per id: the cached statement is reset when the previous one goes.
        auto remove = transaction->connection().prepare_cached(delete_statement);
        if (!remove) {
            return std::unexpected(database_error());
        }
        remove->bind(1, std::string_view(id));
        // The number of changed rows is not looked at, so an unknown id, or the second copy of a
        // repeated one, counts as done.
        if (!remove->run()) {
            return std::unexpected(database_error());
        }
    }
    if (!transaction->commit()) {
        return std::unexpected(database_error());
    }
    return {};
}

// Deletes every unpinned row, or every row.
std::expected<void, AppError> clear_rows(const History& history, bool include_pinned) {
    // A single statement is atomic in SQLite by itself, so a lease is enough and no transaction is
    // opened.
    auto lease = history.pool->acquire();
    auto clear = lease->prepare_cached(clear_statement);
    if (!clear) {
        return std::unexpected(database_error());
    }
    clear->bind(1, flag(include_pinned));
    if (!clear->run()) {
        return std::unexpected(database_error());
    }
    return {};
}

}  // namespace

rt::Task<std::expected<void, AppError>> update_pinned(const History& history, std::string_view id,
                                                      bool pinned) {
    // pin_and_prune has returned, and its transaction is gone, before cleanup_after is called. The
    // task holds `history` by reference and `id` as a view, so the caller must keep both alive
    // until it completes.
    co_return co_await cleanup_after(history, pin_and_prune(history, id, pinned));
}

std::expected<void, AppError> update_text(const History& history, std::string_view id,
                                          std::string_view text) {
    if (auto checked = check_entry_id(id); !checked) {
        return checked;
    }
    if (auto valid = validate_text(text); !valid) {
        return valid;
    }
    // The hash is derived from the new text and written in the same statement, so the two columns
    // cannot drift apart.
    const std::string key = text_fingerprint(text);
    auto lease = history.pool->acquire();
    auto update = lease->prepare_cached(update_text_statement);
    if (!update) {
        return std::unexpected(database_error());
    }
    update->bind(1, text).bind(2, key).bind(3, id);
    if (auto ran = update->run(); !ran) {
        // A uniqueness conflict gets an error of its own, so the caller can tell it from a storage
        // failure; the row keeps its old text.
        if (ran.error().is_unique_violation()) {
            return std::unexpected(AppError::duplicate());
        }
        return std::unexpected(database_error());
    }
    if (update->changes() == 0) {
        return std::unexpected(AppError::not_found());
    }
    return {};
}

rt::Task<std::expected<void, AppError>> delete_entries(const History& history,
                                                       const std::vector<std::string>& ids) {
    // As with pinning, the rows are deleted before the cleanup starts, and `ids` must outlive the
    // task.
    co_return co_await cleanup_after(history, delete_rows(history, ids));
}

rt::Task<std::expected<void, AppError>> clear_entries(const History& history, bool include_pinned) {
    co_return co_await cleanup_after(history, clear_rows(history, include_pinned));
}

}  // namespace qm
