/*
 * Checks that migrate brings a history database of an older version to the latest schema, and that
 * a file it refuses is left untouched. A test lets build_database write an old file or starts with
 * none, opens the file again through open_pool, runs migrate and then looks at the schema and the
 * rows through small query helpers. Where whole files are compared byte by byte, the pool has to
 * be closed before the file is read, which is why those tests keep it in a block of its own.
 */
#include "store/migrations.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.hpp"

namespace qm {
namespace {

// Builds a database as an older release left it: the migrations up to `version`, recorded as
// `recorded` (defaults to 1..version), followed by `extra_sql`.
void build_database(const std::filesystem::path& path, std::int64_t version,
                    const std::string& extra_sql = "", std::vector<std::int64_t> recorded = {}) {
    auto pool = db::Pool::open(path, true);
    ASSERT_TRUE(pool);
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease->execute("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY)"));
    // The old layout is made with the SQL of the real migration table, cut off after the wanted
    // version, so an edit to an early migration also changes the starting point of these tests.
    for (const Migration& migration : migrations()) {
        if (migration.version <= version) {
            ASSERT_TRUE(lease->execute_batch(migration.sql)) << migration.version;
        }
    }
    // An empty list stands for 1 to version, so this helper cannot be asked for a database with
    // tables but no recorded version.
    if (recorded.empty()) {
        for (std::int64_t v = 1; v <= version; ++v) {
            recorded.push_back(v);
        }
    }
    for (std::int64_t v : recorded) {
        auto insert = lease->prepare("INSERT INTO schema_migrations VALUES (?)");
        ASSERT_TRUE(insert);
        insert->bind(1, v);
        ASSERT_TRUE(insert->run());
    }
    // Runs last, when all tables and version records exist, so it can add old rows, a table that
    // is in the way or the record of a newer version.
    if (!extra_sql.empty()) {
        ASSERT_TRUE(lease->execute_batch(extra_sql));
    }
}

// Opening is expected to succeed even for a file that is not a database; that failure comes out
// only in migrate. The check is not fatal because the ASSERT macros need a function that returns
// void.
std::shared_ptr<db::Pool> open_pool(const std::filesystem::path& path) {
    auto pool = db::Pool::open(path, true);
    EXPECT_TRUE(pool);
    return *pool;
}

// A failed query or step ends the loop like the last row does. A missing schema_migrations table
// thus gives an empty list, which then differs from the expected one.
std::vector<std::int64_t> versions(db::Pool& pool) {
    std::vector<std::int64_t> out;
    auto lease = pool.acquire();
    auto query = lease->prepare("SELECT version FROM schema_migrations ORDER BY version");
    while (query && query->step().value_or(false)) {
        out.push_back(query->column("version").as_int64());
    }
    return out;
}

std::set<std::string> columns(db::Pool& pool, const std::string& table) {
    std::set<std::string> out;
    auto lease = pool.acquire();
    auto query = lease->prepare("SELECT name FROM pragma_table_info(?)");
    query->bind(1, table);
    while (query->step().value_or(false)) {
        out.emplace(query->column("name").as_text());
    }
    return out;
}

bool table_exists(db::Pool& pool, const std::string& table) {
    auto lease = pool.acquire();
    auto query = lease->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    query->bind(1, table);
    return query->step().value_or(false);
}

// Has to grow with each new migration, as does the "newer version" case below, which records
// version 8 as one the program does not know.
const std::vector<std::int64_t> all_versions{1, 2, 3, 4, 5, 6, 7};

TEST(MigrateTest, NewFileGetsTheWholeSchemaAndDefaultRows) {
    test::TempDir dir;
    auto pool = open_pool(dir / "history.sqlite");
    ASSERT_TRUE(migrate(*pool));

    EXPECT_EQ(versions(*pool), all_versions);
    // The first version keeps its rows in text_history and a later one moves them to
    // clipboard_items, so even a new file passes through the old table and must end without it.
    EXPECT_FALSE(table_exists(*pool, "text_history"));
    EXPECT_FALSE(columns(*pool, "preferences").contains("always_on_top"));

    auto lease = pool->acquire();
    auto retention = lease->prepare("SELECT singleton, max_items, max_age_days FROM retention");
    ASSERT_TRUE(retention->step().value_or(false));
    EXPECT_EQ(retention->column("max_items").as_int64(), 500);
    EXPECT_EQ(retention->column("max_age_days").as_int64(), 30);

    auto prefs = lease->prepare(
        "SELECT singleton, capture_images, paste_separator, window_width, window_height, "
        "stage_selection, show_shortcut_bar FROM preferences");
    ASSERT_TRUE(prefs->step().value_or(false));
    EXPECT_EQ(prefs->column("singleton").as_int64(), 1);
    EXPECT_EQ(prefs->column("capture_images").as_int64(), 1);
    EXPECT_EQ(prefs->column("paste_separator").as_text(), "\n\n");
    EXPECT_EQ(prefs->column("window_width").as_int64(), 460);
    EXPECT_EQ(prefs->column("window_height").as_int64(), 520);
    EXPECT_EQ(prefs->column("stage_selection").as_int64(), 1);
    EXPECT_EQ(prefs->column("show_shortcut_bar").as_int64(), 1);
    // The fallback is true here, so an error fails the check as well; only a clean end after the
    // single row passes.
    EXPECT_FALSE(prefs->step().value_or(true));

    // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE have no SQL text, so this
    // condition leaves them out.
    auto indexes = lease->prepare(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'clipboard_items' "
        "AND sql IS NOT NULL ORDER BY name");
    std::vector<std::string> names;
    while (indexes->step().value_or(false)) {
        names.emplace_back(indexes->column("name").as_text());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"history_order", "retention_order"}));
}

TEST(MigrateTest, VersionOneRowsBecomeTextEntries) {
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    // The last two values are the pin and the time. The old table has one time, which must end up
    // in both created_at and captured_at: 1000 for id-a.
    build_database(path, 1,
                   "INSERT INTO text_history VALUES ('id-a', 'alpha', 'digest-a', 1, 1000);"
                   "INSERT INTO text_history VALUES ('id-b', 'beta', 'digest-b', 0, 2000);");
    auto pool = open_pool(path);
    ASSERT_TRUE(migrate(*pool));

    EXPECT_FALSE(table_exists(*pool, "text_history"));
    auto lease = pool->acquire();
    auto rows = lease->prepare("SELECT * FROM clipboard_items ORDER BY id");
    struct Expected {
        const char* id;
        const char* text;
        const char* hash;
        std::int64_t pinned;
        std::int64_t at;
    };
    for (const Expected& e : {Expected{"id-a", "alpha", "digest-a", 1, 1000},
                              Expected{"id-b", "beta", "digest-b", 0, 2000}}) {
        SCOPED_TRACE(e.id);
        ASSERT_TRUE(rows->step().value_or(false));
        EXPECT_EQ(rows->column("id").as_text(), e.id);
        EXPECT_EQ(rows->column("kind").as_text(), "text");
        EXPECT_EQ(rows->column("text").as_text(), e.text);
        EXPECT_EQ(rows->column("hash").as_text(), e.hash);
        EXPECT_EQ(rows->column("pinned").as_int64(), e.pinned);
        EXPECT_EQ(rows->column("created_at").as_int64(), e.at);
        EXPECT_EQ(rows->column("captured_at").as_int64(), e.at);
        // Version one knew nothing of these columns, so they must be null and not 0 or an empty
        // text.
        for (const char* absent :
             {"last_used_at", "image_path", "thumbnail_path", "width", "height"}) {
            EXPECT_TRUE(rows->column(absent).is_null()) << absent;
        }
    }
    EXPECT_FALSE(rows->step().value_or(true));
}

TEST(MigrateTest, RefusedUpgradesLeaveTheFileByteForByte) {
    struct Case {
        const char* name;
        std::int64_t version;
        std::string extra_sql;
        bool newer;
    };
    // The first table accepts an empty text and a pin of 2, so the failure comes only when the
    // rows are taken over. In the third case a table already has the name that the upgrade needs.
    const Case cases[] = {
        {"empty text", 1, "INSERT INTO text_history VALUES ('a', '', 'd', 0, 1);", false},
        {"pinned out of range", 1, "INSERT INTO text_history VALUES ('a', 'x', 'd', 2, 1);", false},
        {"clipboard_items already there", 1, "CREATE TABLE clipboard_items (x);", false},
        {"newer version", 7, "INSERT INTO schema_migrations VALUES (8);", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir / "history.sqlite";
        // ON CONFLICT lets one statement serve all cases, whether or not the retention row is
        // already there at the given version.
        build_database(
            path, c.version,
            "INSERT INTO retention VALUES (1, 500, 30) ON CONFLICT DO NOTHING;" + c.extra_sql);
        const std::string before = test::read_file(path);
        {
            // The pool lives in this block only, so the file is closed before it is read again and
            // compared.
            auto pool = open_pool(path);
            auto result = migrate(*pool);
            ASSERT_FALSE(result);
            // A newer version is found from the version record and reported as invalid data with
            // its own text. The other cases fail inside SQLite and are reported as database
            // errors.
            if (c.newer) {
                EXPECT_EQ(result.error().kind(), StoreOpenError::Kind::invalid_data);
                EXPECT_EQ(result.error().detail(),
                          "Database was created by a newer Quillmarch version");
                EXPECT_EQ(result.error().to_string(),
                          "encountered unexpected or invalid data: Database was created by a newer "
                          "Quillmarch version");
            } else {
                EXPECT_EQ(result.error().kind(), StoreOpenError::Kind::database);
            }
        }
        EXPECT_EQ(test::read_file(path), before);
    }
}

TEST(MigrateTest, NotADatabaseFailsAndIsLeftAlone) {
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    const std::string junk(4096, 'q');
    test::write_file(path, junk);
    {
        auto pool = open_pool(path);
        auto result = migrate(*pool);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), StoreOpenError::Kind::database);
        // 26 is SQLite's code SQLITE_NOTADB, for a file that does not have the format of a
        // database.
        EXPECT_EQ(result.error().database_code(), 26);
    }
    EXPECT_EQ(test::read_file(path), junk);
}

TEST(MigrateTest, OlderVersionsEndAtTheLatestWithoutTheDroppedColumn) {
    struct Case {
        std::int64_t version;
        std::vector<std::int64_t> recorded;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {4, {}, all_versions},
        {5, {}, all_versions},
        {6, {}, all_versions},
        // A gap in the record: the highest version counts, only later ones are applied.
        {5, {1, 2, 5}, {1, 2, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        test::TempDir dir;
        const auto path = dir / "history.sqlite";
        // In the last case the tables of versions 3 and 4 exist but are not recorded. Running
        // those migrations again could clash with them, so 3 and 4 must still be missing from the
        // record afterwards.
        build_database(path, c.version, "", c.recorded);
        auto pool = open_pool(path);
        ASSERT_TRUE(migrate(*pool));
        EXPECT_EQ(versions(*pool), c.expected);
        const auto prefs = columns(*pool, "preferences");
        EXPECT_FALSE(prefs.contains("always_on_top"));
        EXPECT_TRUE(prefs.contains("stage_selection"));
        EXPECT_TRUE(prefs.contains("show_shortcut_bar"));
    }
}

TEST(MigrateTest, SecondRunChangesNothing) {
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    {
        auto pool = open_pool(path);
        ASSERT_TRUE(migrate(*pool));
    }
    // Read after the first pool is closed, so that the copy holds everything the first run wrote.
    const std::string before = test::read_file(path);
    {
        auto pool = open_pool(path);
        ASSERT_TRUE(migrate(*pool));
        EXPECT_EQ(versions(*pool), all_versions);
    }
    // Equal bytes mean that the second run did not write at all, not merely that it left the
    // schema as it was.
    EXPECT_EQ(test::read_file(path), before);
}

TEST(MigrateTest, MigrationTableIsOrderedAndWellFormed) {
    std::int64_t expected = 1;
    for (const Migration& migration : migrations()) {
        // Versions must run 1, 2, 3 without a gap or a repeat.
        EXPECT_EQ(migration.version, expected++);
        EXPECT_TRUE(migration.sql.ends_with(";\n")) << migration.version;
    }
    // After the loop expected is one past the last version: seven migrations leave it at 8, and 8
    // - 1 = 7 must be the constant. A migration added without raising the constant fails here.
    EXPECT_EQ(expected - 1, latest_schema_version);
}

}  // namespace
}  // namespace qm
