/*
 * Upgrades a database by running the SQL batches numbered above the highest version recorded in
 * its schema_migrations table. The version check, the batches and their records share one
 * transaction, so a return before the commit leaves that transaction uncommitted. The record
 * written after each batch is what the next open reads to decide where to continue. A database
 * whose recorded version is higher than this code knows is refused before a batch runs.
 */
#include "store/migrations.hpp"

#include <array>

namespace qm {

namespace {

// Array order is run order, and later batches build on earlier ones: batch 2 copies text_history
// and drops it, batch 6 drops the column that batch 5 added. A new entry needs the array size and
// latest_schema_version raised with it. With an entry 8 and the constant still at 7, the first
// open would record 8 and the next would refuse the database, since 8 > 7.
constexpr std::array<Migration, 7> all_migrations{{
    {1, R"sql(CREATE TABLE IF NOT EXISTS text_history (
    id TEXT PRIMARY KEY,
    text TEXT NOT NULL,
    digest TEXT NOT NULL UNIQUE,
    pinned INTEGER NOT NULL DEFAULT 0,
    captured_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS retention (
    singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
    max_items INTEGER NOT NULL CHECK(max_items BETWEEN 1 AND 10000),
    max_age_days INTEGER NOT NULL CHECK(max_age_days BETWEEN 1 AND 3650)
);
INSERT OR IGNORE INTO retention (singleton, max_items, max_age_days) VALUES (1, 500, 30);
)sql"},
    {2, R"sql(CREATE TABLE clipboard_items (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK(kind IN ('text', 'image')),
    text TEXT,
    image_path TEXT,
    thumbnail_path TEXT,
    width INTEGER,
    height INTEGER,
    hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    captured_at INTEGER NOT NULL,
    last_used_at INTEGER,
    pinned INTEGER NOT NULL DEFAULT 0 CHECK(pinned IN (0, 1)),
    UNIQUE(kind, hash),
    CHECK(
        (kind = 'text' AND text IS NOT NULL AND length(text) > 0
            AND image_path IS NULL AND thumbnail_path IS NULL AND width IS NULL AND height IS NULL)
        OR
        (kind = 'image' AND text IS NULL AND image_path IS NOT NULL AND thumbnail_path IS NOT NULL
            AND width > 0 AND height > 0)
    )
);
INSERT INTO clipboard_items (id, kind, text, hash, pinned, created_at, captured_at)
    SELECT id, 'text', text, digest, pinned, captured_at, captured_at FROM text_history;
DROP TABLE text_history;
CREATE INDEX history_order ON clipboard_items (pinned DESC, captured_at DESC);
CREATE INDEX retention_order ON clipboard_items (pinned, captured_at);
)sql"},
    {3, R"sql(CREATE TABLE preferences (
    singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
    capture_images INTEGER NOT NULL DEFAULT 1 CHECK(capture_images IN (0, 1)),
    paste_separator TEXT NOT NULL DEFAULT (CHAR(10) || CHAR(10))
);
INSERT INTO preferences (singleton) VALUES (1);
)sql"},
    {4,
     R"sql(ALTER TABLE preferences ADD COLUMN window_width INTEGER NOT NULL DEFAULT 460 CHECK(window_width BETWEEN 360 AND 4096);
ALTER TABLE preferences ADD COLUMN window_height INTEGER NOT NULL DEFAULT 520 CHECK(window_height BETWEEN 360 AND 4096);
)sql"},
    {5,
     R"sql(ALTER TABLE preferences ADD COLUMN always_on_top INTEGER NOT NULL DEFAULT 0 CHECK(always_on_top IN (0, 1));
)sql"},
    {6, R"sql(ALTER TABLE preferences DROP COLUMN always_on_top;
)sql"},
    {7,
     R"sql(ALTER TABLE preferences ADD COLUMN stage_selection INTEGER NOT NULL DEFAULT 1 CHECK(stage_selection IN (0, 1));
ALTER TABLE preferences ADD COLUMN show_shortcut_bar INTEGER NOT NULL DEFAULT 1 CHECK(show_shortcut_bar IN (0, 1));
)sql"},
}};

}  // namespace

std::span<const Migration> migrations() {
    return all_migrations;
}

std::expected<void, StoreOpenError> migrate(db::Pool& pool) {
    // Turns a database error into the error type of opening the store, for each failing step
    // below.
    const auto fail = [](db::DbError error) {
        return std::unexpected(StoreOpenError::database(std::move(error)));
    };
    auto transaction = pool.begin();
    if (!transaction) {
        return fail(std::move(transaction.error()));
    }
    db::Connection& connection = transaction->connection();
    // IF NOT EXISTS lets a new database and an already versioned one take the same path; the new
    // one gets an empty table.
    if (auto created = connection.execute(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)");
        !created) {
        return fail(std::move(created.error()));
    }

    std::int64_t current = 0;
    {
        // MAX over an empty table is NULL, which COALESCE turns into 0, so a new database starts
        // below migration 1. The enclosing braces end the query before the batches alter tables.
        auto query = connection.prepare(
            "SELECT COALESCE(MAX(version), 0) AS version FROM schema_migrations");
        if (!query) {
            return fail(std::move(query.error()));
        }
        auto row = query->step();
        if (!row) {
            return fail(std::move(row.error()));
        }
        // An aggregate without GROUP BY yields one row even for an empty table, so this branch
        // only keeps the column read below from running without a row.
        if (!*row) {
            return fail(db::DbError{1, 1, "no row returned by the schema version query"});
        }
        current = query->column("version").as_int64();
    }

    if (current > latest_schema_version) {
        return std::unexpected(StoreOpenError::invalid_data(std::string(newer_version_message)));
    }

    // With 5 recorded, batches 1 to 5 are skipped, then 6 and 7 run in turn. At 7 nothing runs.
    for (const Migration& migration : all_migrations) {
        if (migration.version <= current) {
            continue;
        }
        if (auto applied = connection.execute_batch(migration.sql); !applied) {
            return fail(std::move(applied.error()));
        }
        // Each applied version gets its own row, so MAX(version) is the last batch that ran. The
        // primary key rejects recording a version twice.
        auto record = connection.prepare("INSERT INTO schema_migrations VALUES (?)");
        if (!record) {
            return fail(std::move(record.error()));
        }
        record->bind(1, migration.version);
        if (auto recorded = record->run(); !recorded) {
            return fail(std::move(recorded.error()));
        }
    }

    // Reached also when no batch was due.
    if (auto committed = transaction->commit(); !committed) {
        return fail(std::move(committed.error()));
    }
    return {};
}

}  // namespace qm
