/*
 * Checks how history entries become JSON and how the clipboard history is listed from a SQLite
 * database. Each listing first prunes expired rows and cleans up image files, then reads the
 * remaining rows in display order, and a failure in one of these steps has its own message. The
 * same rows are read in two ways, as a list of entries and directly as JSON, and the two must
 * agree in content and in errors. Rows are dated relative to the current time, because a fixed
 * date would sooner or later fall out of the retention period and be pruned.
 */
#include "store/listing.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "runtime/block_on.hpp"
#include "store/history_entry.hpp"
#include "support/history_fixture.hpp"
#include "util/clock.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::key_of;

// Reduces a listing to its ids in their order, so one comparison checks both which rows came and
// how they were sorted.
std::vector<std::string> ids_of(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        ids.push_back(entry.id);
    }
    return ids;
}

TEST(HistoryEntryJson, TextAndImageEntriesHaveAllTwelveKeysInOrder) {
    // The quote and the line break must be escaped, while the dash U+2013 goes out as plain UTF-8.
    // Fields not named here keep their defaults and are written as null or false instead of being
    // left out.
    HistoryEntry text{.id = "t-1",
                      .kind = "text",
                      .text = "say \"hi\"\n\u2013",
                      .hash = "abc",
                      .created_at = 1,
                      .last_used_at = std::nullopt,
                      .pinned = true,
                      .captured_at = -2};
    EXPECT_EQ(text.to_json(),
              "{\"id\":\"t-1\",\"kind\":\"text\",\"text\":\"say \\\"hi\\\"\\n\u2013\","
              "\"hash\":\"abc\",\"createdAt\":1,\"lastUsedAt\":null,\"imagePath\":null,"
              "\"thumbnailPath\":null,\"width\":null,\"height\":null,\"pinned\":true,"
              "\"capturedAt\":-2}");

    // 9,007,199,254,740,993 is 2^53 + 1, the first whole number a double cannot hold; a detour
    // through a double would change its last digit. The width is the largest 32-bit value, and a
    // height of 0 must stay 0 and not turn into null.
    HistoryEntry image{.id = "i-1",
                       .kind = "image",
                       .hash = "def",
                       .created_at = 9'007'199'254'740'993,
                       .last_used_at = 5,
                       .image_path = "/a/def.png",
                       .thumbnail_path = "/a/def-thumb.png",
                       .width = 4'294'967'295u,
                       .height = 0,
                       .captured_at = 7};
    EXPECT_EQ(image.to_json(),
              "{\"id\":\"i-1\",\"kind\":\"image\",\"text\":null,\"hash\":\"def\","
              "\"createdAt\":9007199254740993,\"lastUsedAt\":5,\"imagePath\":\"/a/def.png\","
              "\"thumbnailPath\":\"/a/def-thumb.png\",\"width\":4294967295,\"height\":0,"
              "\"pinned\":false,\"capturedAt\":7}");

    const std::vector<HistoryEntry> both{text, image};
    EXPECT_EQ(entries_to_json(both), "[" + text.to_json() + "," + image.to_json() + "]");
    EXPECT_EQ(entries_to_json({}), "[]");
}

TEST(HistoryEntryJson, IllFormedUtf8IsReplaced) {
    // FF can never begin a character, and C3 begins one of two bytes but is followed by z, which
    // cannot continue it. Each of the two becomes one U+FFFD and the z is kept.
    HistoryEntry entry{.id = "x", .kind = "text", .text = std::string("a\xff\xc3z"), .hash = "h"};
    const std::string json = entry.to_json();
    EXPECT_NE(json.find("\"text\":\"a\uFFFD\uFFFDz\""), std::string::npos) << json;
}

// Adds to the shared history fixture a helper that runs both listings and compares them, so a test
// that calls it checks their agreement as well.
class ListingTest : public test::HistoryFixture {
  protected:
    // The listing as the window gets it, checked against the list of entries it stands for.
    std::string listed_json() {
        // Both listings run before either is checked. The first one has already pruned, so the
        // second finds the table in its final state.
        auto entries = rt::block_on(list_entries(*history));
        auto json = rt::block_on(list_entries_json(*history));
        // The fatal ASSERT macros need a function that returns void. This one returns a string, so
        // it records the failure and leaves by hand with an empty text.
        EXPECT_TRUE(entries);
        EXPECT_TRUE(json);
        if (!entries || !json) {
            return {};
        }
        EXPECT_EQ(*json, entries_to_json(*entries));
        return *json;
    }
};

TEST_F(ListingTest, EmptyHistoryListsAsAnEmptyArray) {
    auto listed = rt::block_on(list_entries(*history));
    ASSERT_TRUE(listed);
    EXPECT_EQ(entries_to_json(*listed), "[]");
    EXPECT_EQ(listed_json(), "[]");
}

// The JSON listing decodes every row into one reused entry: nothing of a row may stay behind in
// the next one, whatever their kinds and absent values, and a text that needs many escapes
// outgrows the room set aside for the answer.
TEST_F(ListingTest, TheJsonListingWritesEveryRowAsItsOwnEntry) {
    attach_images();
    const std::int64_t now = now_millis();
    // The pinned image is the oldest row but comes first; the others follow by capture time.
    // Indexes 0 to 4 below are therefore pinned-image, pasted-text, image, escapes and short, with
    // text and image rows taking turns.
    add_image("pinned-image", key_of('a'), now - 9, true);
    add_text("pasted-text", "pasted", now - 1);
    add_image("image", key_of('b'), now - 2);
    add_text("escapes", std::string(200'000, '\x01') + "\"\n\\", now - 3);
    add_text("short", "s", now - 4);
    exec(
        "UPDATE clipboard_items SET last_used_at = 77 WHERE id IN ('pasted-text', 'pinned-image')");

    const std::string json = listed_json();
    // With exceptions turned off, text that does not parse gives a discarded value, which the next
    // check catches.
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    ASSERT_EQ(parsed.size(), 5u);
    EXPECT_EQ(parsed[0]["lastUsedAt"], 77);
    // The row before this one has both a last use and a text, so a value left behind by it would
    // show up here as 77 or "pasted".
    EXPECT_EQ(parsed[2]["lastUsedAt"], nullptr);
    EXPECT_EQ(parsed[2]["text"], nullptr);
    EXPECT_EQ(parsed[3]["imagePath"], nullptr);
    EXPECT_EQ(parsed[3]["width"], nullptr);
    EXPECT_EQ(parsed[3]["text"].get<std::string>().size(), 200'003u);
    EXPECT_EQ(parsed[4]["text"], "s");
}

TEST_F(ListingTest, DisplayOrderIsPinnedThenCaptureThenRowid) {
    const std::int64_t now = now_millis();
    // Twenty days old, yet still listed, and as a pinned row it comes before everything that is
    // not pinned, however new.
    add_text("old-pinned", "a", now - 20 * 86'400'000LL, true);
    add_text("new-pinned", "b", now - 5, true);
    add_text("tie-first", "c", now - 3);
    add_text("tie-second", "d", now - 3);
    add_text("newest", "e", now - 1);
    add_text("oldest", "f", now - 9);
    auto listed = rt::block_on(list_entries(*history));
    ASSERT_TRUE(listed);
    // The two rows with the same capture time come with the later inserted one first, so rowid
    // sorts downwards as capture time does.
    EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"new-pinned", "old-pinned", "newest",
                                                         "tie-second", "tie-first", "oldest"}));
}

TEST_F(ListingTest, RowsDecodeIntoEntries) {
    attach_images();
    const std::int64_t now = now_millis();
    add_image("image", key_of('a'), now);
    add_text("text", "hello", now - 1);
    exec("UPDATE clipboard_items SET last_used_at = 77 WHERE id = 'text'");
    auto listed = rt::block_on(list_entries(*history));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);

    // The expected paths are built from the image root and the hash: hash.png for the picture and
    // hash-thumb.png for its thumbnail.
    const std::string root = history->images->root().string();
    const HistoryEntry& image = (*listed)[0];
    // Whole entries are compared, so the fields not named here are checked too: the image must
    // have no text, no last use and no pin.
    EXPECT_EQ(image, (HistoryEntry{.id = "image",
                                   .kind = "image",
                                   .hash = key_of('a'),
                                   .created_at = now,
                                   .image_path = root + "/" + key_of('a') + ".png",
                                   .thumbnail_path = root + "/" + key_of('a') + "-thumb.png",
                                   .width = 3,
                                   .height = 2,
                                   .captured_at = now}));
    const HistoryEntry& text = (*listed)[1];
    EXPECT_EQ(text, (HistoryEntry{.id = "text",
                                  .kind = "text",
                                  .text = "hello",
                                  .hash = "hash-text",
                                  .created_at = now - 1,
                                  .last_used_at = 77,
                                  .captured_at = now - 1}));
}

TEST_F(ListingTest, ExpiredEntriesAreNotListedAndTheirFilesGo) {
    attach_images();
    const std::int64_t now = now_millis();
    // 31 days are 2,678,400,000 milliseconds, more than a 32-bit int holds; the LL makes the
    // product 64 bits wide.
    add_image("expired", key_of('b'), now - 31 * 86'400'000LL);
    add_text("fresh", "fresh", now);
    const auto root = history->images->root();
    // The files bear the hash of the expired row, which is what ties them to it. The listing must
    // remove both, and the empty directory below proves it.
    test::write_file(root / (key_of('b') + ".png"), "x");
    test::write_file(root / (key_of('b') + "-thumb.png"), "x");

    auto listed = rt::block_on(list_entries(*history));
    ASSERT_TRUE(listed);
    EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"fresh"}));
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(ListingTest, CleanupFailureFailsTheListingAfterThePruning) {
    attach_images();
    add_text("expired", "old", now_millis() - 40 * 86'400'000LL);
    // A directory stands where a thumbnail file would be, under a hash that no row uses, and this
    // makes the cleanup of the image files fail.
    fs::create_directory(history->images->root() / (key_of('c') + "-thumb.png"));
    auto listed = rt::block_on(list_entries(*history));
    ASSERT_FALSE(listed);
    EXPECT_EQ(test::error_of(listed),
              AppError(ErrorCode::storage_error, "Could not access clipboard image storage"));
    EXPECT_EQ(count(), 0);  // the pruning was committed
    // The expired row is already gone, but the directory is still there, so the second listing
    // fails in the same step with the same error.
    auto json = rt::block_on(list_entries_json(*history));
    ASSERT_FALSE(json);
    EXPECT_EQ(test::error_of(json), test::error_of(listed));
}

TEST_F(ListingTest, PruningFailureRollsBack) {
    add_text("expired", "old", now_millis() - 40 * 86'400'000LL);
    // The trigger aborts every deletion from the table, so the pruning itself fails. Unlike after
    // a failed cleanup, the expired row must still be there at the end.
    exec(
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON clipboard_items "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto listed = rt::block_on(list_entries(*history));
    ASSERT_FALSE(listed);
    EXPECT_EQ(test::error_of(listed),
              AppError(ErrorCode::storage_error, "Could not update clipboard history"));
    auto json = rt::block_on(list_entries_json(*history));
    ASSERT_FALSE(json);
    EXPECT_EQ(test::error_of(json), test::error_of(listed));
    EXPECT_EQ(count(), 1);
}

TEST_F(ListingTest, ReadFailureIsReportedAsSuch) {
    add_text("kept", "text", now_millis());
    {
        // Refuse reading the column text: the pruning never needs it, the listing's query does.
        auto lease = history->pool->acquire();
        // The authorizer belongs to the connection and stays on it after the lease ends with this
        // block. The lease has to end here so that the connection is back in the pool when the
        // listings ask for one.
        sqlite3_set_authorizer(
            lease->handle(),
            [](void*, int action, const char* table, const char* column, const char*, const char*) {
                // SQLite names table and column for a read but may pass null for other actions,
                // and a string_view must not be made from null.
                const bool text_column = action == SQLITE_READ && table != nullptr &&
                                         column != nullptr &&
                                         std::string_view(table) == "clipboard_items" &&
                                         std::string_view(column) == "text";
                // SQLITE_DENY makes preparing the statement fail. SQLITE_IGNORE would put NULL in
                // place of the column, and the query would go on.
                return text_column ? SQLITE_DENY : SQLITE_OK;
            },
            nullptr);
    }
    auto listed = rt::block_on(list_entries(*history));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(),
              AppError(ErrorCode::storage_error, "Could not read clipboard history"));
    auto json = rt::block_on(list_entries_json(*history));
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error(), listed.error());
    auto lease = history->pool->acquire();
    // A null callback takes the authorizer off again, so the connection goes back to the pool able
    // to read every column.
    sqlite3_set_authorizer(lease->handle(), nullptr, nullptr);
}

// Rows that only other software could write: the listing leaves them out and keeps the rest.
TEST_F(ListingTest, RowsThatDoNotDecodeAreSkipped) {
    const std::int64_t now = now_millis();
    // The new table has the same column names but no constraints, so it takes values of the wrong
    // type. A column type in SQLite only converts what it can: 'yesterday' stays text and 1.5
    // stays real in an INTEGER column, and a blob stays a blob in a TEXT column.
    exec(
        "DROP TABLE clipboard_items;"
        "CREATE TABLE clipboard_items (id TEXT, kind TEXT, text TEXT, image_path TEXT, "
        "thumbnail_path TEXT, width INTEGER, height INTEGER, hash TEXT, created_at INTEGER, "
        "captured_at INTEGER, last_used_at INTEGER, pinned INTEGER);");
    struct Case {
        std::string id;
        std::string values;  // kind, text, width, height, hash, created_at, pinned
        bool listed;
    };
    // Width and height must fit 32 unsigned bits: 4294967295 passes, while 4294967296 and -1 drop
    // the row. An image without paths is still listed, since the insert below never sets them.
    const Case cases[] = {
        {"good-text", "'text', 'ok', NULL, NULL, 'h1', 1, 0", true},
        {"good-image", "'image', NULL, 0, 4294967295, 'h2', 1, 1", true},
        {"bad-kind", "'note', 'x', NULL, NULL, 'h3', 1, 0", false},
        {"null-hash", "'text', 'x', NULL, NULL, NULL, 1, 0", false},
        {"null-created", "'text', 'x', NULL, NULL, 'h4', NULL, 0", false},
        {"text-created", "'text', 'x', NULL, NULL, 'h5', 'yesterday', 0", false},
        {"real-created", "'text', 'x', NULL, NULL, 'h6', 1.5, 0", false},
        {"negative-width", "'image', NULL, -1, 1, 'h7', 1, 0", false},
        {"wide-height", "'image', NULL, 1, 4294967296, 'h8', 1, 0", false},
        {"blob-text", "'text', X'6869', NULL, NULL, 'h9', 1, 0", false},
        {"null-pinned", "'text', 'x', NULL, NULL, 'h10', 1, NULL", false},
    };
    // Each row is captured one millisecond before the one inserted ahead of it, which makes the
    // order certain. The good image comes first in the result only because it is pinned.
    std::int64_t at = now;
    for (const auto& c : cases) {
        exec(
            "INSERT INTO clipboard_items (id, kind, text, width, height, hash, created_at, "
            "pinned, captured_at) VALUES ('" +
            c.id + "', " + c.values + ", " + std::to_string(at--) + ")");
    }
    // A row without an id needs its own statement, because the loop always writes the id as a
    // quoted text. With the eleven cases it makes the twelve rows counted at the end.
    exec(
        "INSERT INTO clipboard_items (id, kind, text, hash, created_at, pinned, captured_at) "
        "VALUES (NULL, 'text', 'no id', 'h12', 1, 0, " +
        std::to_string(at) + ")");

    auto listed = rt::block_on(list_entries(*history));
    ASSERT_TRUE(listed);
    EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"good-image", "good-text"}));
    // Called for the comparison it makes inside: the JSON listing has to skip the same rows.
    listed_json();
    EXPECT_EQ(count(), 12);  // nothing was deleted
}

TEST_F(ListingTest, IllFormedTextInTheDatabaseStillGivesValidJson) {
    // The cast keeps the bytes as they are but makes the value text. Without it the value would be
    // a blob, and such a row is skipped instead of repaired.
    exec(
        "INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at) VALUES "
        "('odd', 'text', CAST(X'61FF62' AS TEXT), 'h', 1, " +
        std::to_string(now_millis()) + ")");
    auto listed = rt::block_on(list_entries(*history));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    const std::string json = listed_json();
    EXPECT_NE(json.find("\"text\":\"a\uFFFDb\""), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(json)) << json;
}

}  // namespace
}  // namespace qm
