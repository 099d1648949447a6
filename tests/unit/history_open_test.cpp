/*
 * Opens a clipboard history from a database path, each case in its own temporary folder with its
 * own runtime, and waits for the asynchronous result through block_on. The checks then look at
 * both sides of the store: rows through a leased connection and files in the image folder beside
 * the database. Cases that open the same store twice keep the first history in an inner scope, so
 * it is gone before the folder is moved or opened again. The refusals also show how far an opening
 * gets before it fails, from no change at all to a fully migrated database.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "image/image_codec.hpp"
#include "runtime/block_on.hpp"
#include "store/history.hpp"
#include "store/image_capture.hpp"
#include "store/listing.hpp"
#include "support/history_fixture.hpp"
#include "support/scoped_runtime.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::key_of;
using test::TempDir;

// Reads the first row's column named value, so every statement passed in has to alias its result
// AS value.
std::int64_t query_int(const History& history, const std::string& sql) {
    auto lease = history.pool->acquire();
    auto query = lease->prepare(sql);
    EXPECT_TRUE(query);
    EXPECT_TRUE(query->step().value_or(false)) << sql;
    return query->column("value").as_int64();
}

// A set makes two listings comparable, because directory iteration has no defined order. Bare file
// names leave out the parent, so listings of two different folders can be equal.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(OpenHistory, FirstStartCreatesTheDatabaseAndTheImageFolderBesideIt) {
    TempDir dir;
    test::ScopedRuntime runtime;
    auto history = rt::block_on(open_history(dir / "history.sqlite", runtime.runtime()));
    ASSERT_TRUE(history) << history.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(dir / "history.sqlite"));
    EXPECT_TRUE(fs::is_directory(dir / "history.images"));
    ASSERT_TRUE((*history)->images);
    // The root is kept in resolved form. A temporary folder may itself be reached through a link,
    // so the expected path is resolved too before comparing.
    EXPECT_EQ((*history)->images->root(), fs::canonical(dir / "history.images"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "history.images").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: full access for the
    // owner and none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(query_int(**history, "SELECT MAX(version) AS value FROM schema_migrations"), 7);
    EXPECT_EQ(query_int(**history, "SELECT COUNT(*) AS value FROM clipboard_items"), 0);
}

// The version check has to come before any write: the test compares the database byte for byte and
// expects no image folder.
TEST(OpenHistory, NewerDatabaseIsRefusedAndTheFolderLeftAlone) {
    TempDir dir;
    test::ScopedRuntime runtime;
    {
        auto pool = db::Pool::open(dir / "history.sqlite", true);
        ASSERT_TRUE(pool);
        auto lease = (*pool)->acquire();
        // A fresh database reaches version 7, so 8 is the smallest version that counts as newer.
        ASSERT_TRUE(
            lease->execute_batch("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY);"
                                 "INSERT INTO schema_migrations VALUES (8);"));
    }
    // Read after the inner scope has released the lease and the pool, so the bytes are those the
    // refused opening will find.
    const std::string before = test::read_file(dir / "history.sqlite");
    auto history = rt::block_on(open_history(dir / "history.sqlite", runtime.runtime()));
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().kind(), StoreOpenError::Kind::invalid_data);
    EXPECT_EQ(history.error().to_string(),
              "encountered unexpected or invalid data: Database was created by a newer Quillmarch "
              "version");
    EXPECT_EQ(test::read_file(dir / "history.sqlite"), before);
    EXPECT_FALSE(fs::exists(dir / "history.images"));
}

TEST(OpenHistory, LinkedImageFolderFailsAfterMigrating) {
    TempDir dir;
    test::ScopedRuntime runtime;
    // The link points at a real folder, so a check that follows links would accept it. The refusal
    // has to come from the link itself.
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "history.images");
    auto history = rt::block_on(open_history(dir / "history.sqlite", runtime.runtime()));
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().to_string(),
              "encountered unexpected or invalid data: Image storage unavailable");

    // The failed opening hands back no history, so the database is opened directly to see that the
    // migrations were kept.
    auto pool = db::Pool::open(dir / "history.sqlite", false);
    ASSERT_TRUE(pool);
    // query_int uses just the pool, so a history without an image store is enough here.
    History migrated{*pool, nullptr};
    EXPECT_EQ(query_int(migrated, "SELECT MAX(version) AS value FROM schema_migrations"), 7);
}

TEST(OpenHistory, FailedCleanupFailsTheOpening) {
    TempDir dir;
    test::ScopedRuntime runtime;
    // A folder takes the name of a managed thumbnail, the key followed by -thumb.png. Cleanup
    // cannot remove it as a file, and that failure has to reach the caller of open_history.
    fs::create_directories(dir / "history.images" / (key_of('a') + "-thumb.png"));
    auto history = rt::block_on(open_history(dir / "history.sqlite", runtime.runtime()));
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().kind(), StoreOpenError::Kind::invalid_data);
    EXPECT_EQ(history.error().detail(), "Image cleanup failed");
}

TEST(OpenHistory, UnopenableDatabaseIsTheDriversError) {
    TempDir dir;
    test::ScopedRuntime runtime;
    // SQLite creates a missing database file but not a missing parent folder, so the error comes
    // from the driver and has the kind database, not invalid_data.
    auto history =
        rt::block_on(open_history(dir / "missing-folder" / "history.sqlite", runtime.runtime()));
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().kind(), StoreOpenError::Kind::database);
}

TEST(OpenHistory, PrunesExpiredImagesAndRemovesTheirFilesAtStart) {
    TempDir dir;
    test::ScopedRuntime runtime;
    const std::int64_t now = now_millis();
    {
        // The first opening supplies the schema and the image folder that the rows below are
        // written into.
        auto first = rt::block_on(open_history(dir / "history.sqlite", runtime.runtime()));
        ASSERT_TRUE(first);
        const std::string root = (*first)->images->root().string();
        auto lease = (*first)->pool->acquire();
        // The ages are in days. No retention is set here, so the limit a new database starts with
        // must fall between 1 and 40 days.
        for (auto [id, digit, age] :
             {std::tuple{"expired", 'a', 40}, std::tuple{"fresh", 'b', 1}}) {
            auto insert = lease->prepare(
                "INSERT INTO clipboard_items (id, kind, image_path, thumbnail_path, width, height, "
                "hash, created_at, captured_at) VALUES (?, 'image', ?, ?, 1, 1, ?, ?, ?)");
            const std::string hash = key_of(digit);
            // A day has 86,400,000 milliseconds, so 40 days are 3,456,000,000, more than a 32-bit
            // int holds. The age is widened before the multiplication for that reason.
            const std::int64_t at = now - std::int64_t{age} * 86'400'000;
            insert->bind(1, std::string_view(id)).bind(2, root + "/" + hash + ".png");
            insert->bind(3, root + "/" + hash + "-thumb.png").bind(4, hash).bind(5, at).bind(6, at);
            ASSERT_TRUE(insert->run());
            // One byte is enough content, since the test asks only whether the files still exist.
            test::write_file(root + "/" + hash + ".png", "x");
            test::write_file(root + "/" + hash + "-thumb.png", "x");
        }
    }
    auto second = rt::block_on(open_history(dir / "history.sqlite", runtime.runtime()));
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(query_int(**second, "SELECT COUNT(*) AS value FROM clipboard_items"), 1);
    const auto root = (*second)->images->root();
    EXPECT_FALSE(fs::exists(root / (key_of('a') + ".png")));
    EXPECT_FALSE(fs::exists(root / (key_of('a') + "-thumb.png")));
    EXPECT_TRUE(fs::exists(root / (key_of('b') + ".png")));
    EXPECT_TRUE(fs::exists(root / (key_of('b') + "-thumb.png")));
}

// The rows keep absolute paths into the folder where the images were captured. After the data
// folder is moved, the images are found in the new folder and none is removed as an orphan.
TEST(OpenHistory, AMovedDataFolderKeepsEveryImage) {
    TempDir dir;
    test::ScopedRuntime runtime;
    const fs::path first = dir / "first";
    const fs::path moved = dir / "moved";
    fs::create_directory(first);
    {
        auto history = rt::block_on(open_history(first / "history.sqlite", runtime.runtime()));
        ASSERT_TRUE(history) << history.error().to_string();
        // Two shades give two fingerprints and so two entries; equal pictures would be merged into
        // one.
        for (std::uint8_t shade : {0x20, 0x90}) {
            const RgbaImage picture{4, 3, std::vector<std::uint8_t>(4 * 3 * 4, shade)};
            ASSERT_TRUE(rt::block_on(insert_image(**history, *encode_png(picture))));
        }
    }
    const std::set<std::string> files = names_in(first / "history.images");
    // Two pictures, each with a full image and a thumbnail.
    ASSERT_EQ(files.size(), 4u);
    fs::rename(first, moved);

    auto history = rt::block_on(open_history(moved / "history.sqlite", runtime.runtime()));
    ASSERT_TRUE(history) << history.error().to_string();
    const auto entries = rt::block_on(list_entries(**history));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    const fs::path root = fs::canonical(moved / "history.images");
    for (const auto& entry : *entries) {
        for (const auto& path : {entry.image_path, entry.thumbnail_path}) {
            ASSERT_TRUE(path);
            // The listing has to give paths under the new root, although the rows were written
            // with the old one.
            EXPECT_EQ(fs::path(*path).parent_path(), root);
            EXPECT_TRUE(fs::is_regular_file(*path)) << *path;
        }
    }
    EXPECT_EQ(names_in(moved / "history.images"), files);
}

// The database's extension is replaced, not extended: store.db gives store.images.
TEST(OpenHistory, ImageFolderNameFollowsTheDatabaseName) {
    TempDir dir;
    test::ScopedRuntime runtime;
    ASSERT_TRUE(rt::block_on(open_history(dir / "store.db", runtime.runtime())));
    EXPECT_TRUE(fs::is_directory(dir / "store.images"));
}

}  // namespace
}  // namespace qm
