/*
 * Gives a store test a migrated SQLite database and a handle to it, then lets the test write and
 * read rows with plain SQL. SetUp builds the handle without an image store, and attach_images adds
 * one for the tests that need it. Each SQL helper takes its own lease from the handle's pool and
 * reports a failed write as a test failure.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/history.hpp"
#include "store/migrations.hpp"
#include "store/sqlite.hpp"
#include "support/app_error_print.hpp"
#include "support/scoped_runtime.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

// A migrated database in a temporary directory, with raw-SQL helpers that bypass the store so a
// test can set up exactly the rows it needs.
class HistoryFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pool = db::Pool::open(dir.path() / "history.sqlite", true);
        ASSERT_TRUE(pool);
        ASSERT_TRUE(migrate(**pool));
        history = std::make_shared<History>();
        history->pool = *pool;
        history->runtime = &scoped_runtime.runtime();
    }

    // Opens the image folder beside the database and attaches it to the handle.
    void attach_images() {
        auto store = ImageStore::open(dir.path() / "history.images");
        ASSERT_TRUE(store);
        // Later add_image calls take the root for their paths from this store.
        history->images = std::make_shared<ImageStore>(std::move(*store));
    }

    void exec(const std::string& sql) {
        auto lease = history->pool->acquire();
        auto ran = lease->execute_batch(sql);
        ASSERT_TRUE(ran) << sql << ": " << ran.error().message;
    }

    // The hash comes from the id and not from the text, so two rows with equal text still differ
    // in hash as long as their ids differ. Both timestamps get `captured_at`.
    void add_text(const std::string& id, const std::string& text, std::int64_t captured_at,
                  bool pinned = false) {
        auto lease = history->pool->acquire();
        auto insert = lease->prepare(
            "INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at, pinned) "
            "VALUES (?, 'text', ?, ?, ?, ?, ?)");
        ASSERT_TRUE(insert);
        insert->bind(1, id).bind(2, text).bind(3, "hash-" + id).bind(4, captured_at);
        insert->bind(5, captured_at).bind(6, std::int64_t{pinned ? 1 : 0});
        auto ran = insert->run();
        ASSERT_TRUE(ran) << ran.error().message;
    }

    // Writes the row alone: no picture file is made, and the size is fixed at 3 by 2. The hash
    // `ab` gives the paths `ab.png` and `ab-thumb.png` under the image folder.
    void add_image(const std::string& id, const std::string& hash, std::int64_t captured_at,
                   bool pinned = false) {
        // Without an attached store the paths point into the folder that attach_images would open.
        const std::string root = history->images ? history->images->root().string()
                                                 : (dir.path() / "history.images").string();
        auto lease = history->pool->acquire();
        auto insert = lease->prepare(
            "INSERT INTO clipboard_items (id, kind, image_path, thumbnail_path, width, height, "
            "hash, created_at, captured_at, pinned) VALUES (?, 'image', ?, ?, 3, 2, ?, ?, ?, ?)");
        ASSERT_TRUE(insert);
        insert->bind(1, id).bind(2, root + "/" + hash + ".png");
        insert->bind(3, root + "/" + hash + "-thumb.png").bind(4, hash);
        insert->bind(5, captured_at).bind(6, captured_at).bind(7, std::int64_t{pinned ? 1 : 0});
        auto ran = insert->run();
        ASSERT_TRUE(ran) << ran.error().message;
    }

    // The query must name its result column `value`, as count does. Without a row the test is
    // marked failed and the caller gets -1.
    std::int64_t scalar(const std::string& sql) {
        auto lease = history->pool->acquire();
        auto query = lease->prepare(sql);
        EXPECT_TRUE(query) << sql;
        if (!query || !query->step().value_or(false)) {
            ADD_FAILURE() << "no row: " << sql;
            return -1;
        }
        return query->column("value").as_int64();
    }

    // `where` goes into the SQL as it stands; the default `1` holds for each row and so counts the
    // whole table.
    std::int64_t count(const std::string& where = "1") {
        return scalar("SELECT COUNT(*) AS value FROM clipboard_items WHERE " + where);
    }

    // The ids in display order.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        auto lease = history->pool->acquire();
        // The higher rowid wins a tie in time. With a at 10, b at 20 and c pinned at 5, the result
        // is c, b, a.
        auto query = lease->prepare(
            "SELECT id FROM clipboard_items ORDER BY pinned DESC, captured_at DESC, "
            "rowid DESC");
        while (query && query->step().value_or(false)) {
            out.emplace_back(query->column("id").as_text());
        }
        return out;
    }

    ScopedRuntime scoped_runtime;  // outlives the handle, whose image work it runs
    TempDir dir;
    // Declared last, so the fixture drops its reference before the directory and the runtime go.
    std::shared_ptr<History> history;
};

// A 64-digit content key made of one repeated character.
inline std::string key_of(char digit) {
    return std::string(64, digit);
}

}  // namespace qm::test
