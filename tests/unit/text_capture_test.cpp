/*
 * Follows a captured text from the check of its bytes, through its fingerprint, to its row in the
 * history. The insert tests run insert_text to its end with rt::block_on on the fixture's
 * database, then read the rows back with SQL. Together they pin down the order of its steps:
 * validate, then insert or move the existing row up and trim the history in one transaction, then
 * clean up image files, whose failure no longer undoes the row.
 */
#include "store/text_capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "runtime/block_on.hpp"
#include "support/history_fixture.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::key_of;

// The one error expected for every refused text, whatever the reason. The dash is a single
// character of three bytes in UTF-8, so the message has 65 characters but the 67 bytes checked
// below.
const AppError invalid_text(
    ErrorCode::invalid_input,
    "Clipboard text must contain 1\u20131048576 bytes and no NUL characters");

TEST(ValidateText, LimitsCountBytesAndRefuseNulAndIllFormedUtf8) {
    const std::string euro = "\u20ac";  // three bytes
    std::string multibyte_limit;
    // 349,525 * 3 = 1,048,575 bytes, and the final "x" fills the last one. A limit that counted
    // characters would also accept this text with three more bytes, which the cases below refuse.
    for (int i = 0; i < 349'525; ++i) {
        multibyte_limit += euro;
    }
    multibyte_limit += "x";  // 1,048,576 bytes, 349,526 characters
    ASSERT_EQ(multibyte_limit.size(), 1'048'576u);

    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // Texts with a NUL are built with an explicit length, since a plain literal would be cut at
    // its first NUL. Literals such as "a\xFF" "b" are split because a hex escape would otherwise
    // take the b as another digit.
    const Case cases[] = {
        {"empty", "", false},
        {"one byte", "a", true},
        {"1,048,576 bytes", std::string(1'048'576, 'a'), true},
        {"1,048,577 bytes", std::string(1'048'577, 'a'), false},
        {"1,048,576 bytes of multi-byte characters", multibyte_limit, true},
        {"three bytes over in multi-byte characters", multibyte_limit + euro, false},
        {"NUL first", std::string("\0abc", 4), false},
        {"NUL inside", std::string("ab\0c", 4), false},
        {"NUL last", std::string("abc\0", 4), false},
        {"NUL alone", std::string("\0", 1), false},
        {"four-byte character", "smile \xF0\x9F\x98\x80", true},
        // Each of these would be shown as U+FFFD, so two of them would look like one text.
        {"byte 0xFF",
         "a\xFF"
         "b",
         false},
        {"byte 0xFE",
         "a\xFE"
         "b",
         false},
        {"lone continuation byte",
         "a\x80"
         "b",
         false},
        {"character cut short", "price \xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"ill-formed byte at the very end of the limit", std::string(1'048'575, 'a') + "\xFF",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = validate_text(c.text);
        EXPECT_EQ(checked.has_value(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(test::error_of(checked), invalid_text);
        }
    }
    EXPECT_EQ(invalid_text.message.size(), 67u);
}

TEST(TextFingerprint, IsLowerCaseSha256OfTheBytes) {
    EXPECT_EQ(text_fingerprint("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Line endings are not unified before hashing, so the same line with LF and with CRLF has two
    // fingerprints.
    EXPECT_NE(text_fingerprint("line\n"), text_fingerprint("line\r\n"));
}

class InsertTextTest : public test::HistoryFixture {
  protected:
    struct Row {
        std::string id;
        std::string text;
        std::string hash;
        std::int64_t created_at;
        std::int64_t captured_at;
        bool pinned;
        bool used;
    };
    // Finds the row of kind 'text' with exactly this text and copies its strings before the query
    // and the lease end. The used flag is derived: it is true when last_used_at is not NULL.
    Row row(const std::string& text) {
        auto lease = history->pool->acquire();
        auto query = lease->prepare(
            "SELECT id, text, hash, created_at, captured_at, pinned, last_used_at FROM "
            "clipboard_items WHERE kind = 'text' AND text = ?");
        query->bind(1, text);
        EXPECT_TRUE(query->step().value_or(false)) << text;
        return {std::string(query->column("id").as_text()),
                std::string(query->column("text").as_text()),
                std::string(query->column("hash").as_text()),
                query->column("created_at").as_int64(),
                query->column("captured_at").as_int64(),
                query->column("pinned").as_int64() != 0,
                !query->column("last_used_at").is_null()};
    }
};

TEST_F(InsertTextTest, NewTextBecomesARowStampedWithTheClock) {
    // The two clock readings enclose the insert, so both stamps must lie between them. The upper
    // bound holds because the history starts empty: a newer row could push the capture time past
    // the clock, as the next test shows.
    const std::int64_t before = now_millis();
    ASSERT_TRUE(rt::block_on(insert_text(*history, "hello")));
    const std::int64_t after = now_millis();
    const Row stored = row("hello");
    EXPECT_TRUE(uuid::is_valid(stored.id));
    EXPECT_EQ(stored.id.size(), 36u);
    EXPECT_EQ(stored.hash, text_fingerprint("hello"));
    EXPECT_GE(stored.created_at, before);
    EXPECT_GE(stored.captured_at, stored.created_at);
    EXPECT_LE(stored.captured_at, after);
    EXPECT_FALSE(stored.pinned);
    EXPECT_FALSE(stored.used);
}

TEST_F(InsertTextTest, CaptureOrderStaysStrictWhenTheClockLags) {
    // A day ahead, in milliseconds. When the newest row is not older than the clock, the next
    // capture time is that row's time plus one, hence future + 1 and then future + 2.
    const std::int64_t future = now_millis() + 86'400'000;
    add_text("ahead", "from the future", future);
    ASSERT_TRUE(rt::block_on(insert_text(*history, "now")));
    EXPECT_EQ(row("now").captured_at, future + 1);
    ASSERT_TRUE(rt::block_on(insert_text(*history, "again")));
    EXPECT_EQ(row("again").captured_at, future + 2);
}

TEST_F(InsertTextTest, ConcurrentCapturesGetDistinctIncreasingTimes) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each text is "thread/index", so none of the 4 * 25 = 100 captures is a repeat that would
        // only move a row.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                EXPECT_TRUE(rt::block_on(
                    insert_text(*history, std::to_string(t) + "/" + std::to_string(i))));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count(), 100);
    // Captures within the same millisecond must still get times of their own, across threads as
    // well.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT captured_at) AS value FROM clipboard_items"), 100);
    // Within one thread, a later capture is always newer.
    for (int t = 0; t < 4; ++t) {
        // Starts at 1 because each capture is compared with the one before it. Nothing is claimed
        // about the order between threads.
        for (int i = 1; i < 25; ++i) {
            const auto earlier = std::to_string(t) + "/" + std::to_string(i - 1);
            const auto later = std::to_string(t) + "/" + std::to_string(i);
            EXPECT_LT(row(earlier).captured_at, row(later).captured_at) << later;
        }
    }
}

TEST_F(InsertTextTest, RepeatMovesTheExistingRowToTheTopOfItsGroup) {
    ASSERT_TRUE(rt::block_on(insert_text(*history, "pinned text")));
    // The pin and the use time are set by hand to show that a repeat keeps both.
    exec("UPDATE clipboard_items SET pinned = 1, last_used_at = 42 WHERE text = 'pinned text'");
    // Captured later than "pinned text" and pinned too, so the repeated row has to overtake it to
    // come first.
    ASSERT_TRUE(rt::block_on(insert_text(*history, "other pinned")));
    exec("UPDATE clipboard_items SET pinned = 1 WHERE text = 'other pinned'");
    ASSERT_TRUE(rt::block_on(insert_text(*history, "plain")));
    const Row first = row("pinned text");

    ASSERT_TRUE(rt::block_on(insert_text(*history, "pinned text")));
    const Row repeated = row("pinned text");
    // Still three rows: the repeat changed the capture time of the existing one and kept its id
    // and creation time.
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(repeated.id, first.id);
    EXPECT_EQ(repeated.created_at, first.created_at);
    EXPECT_TRUE(repeated.pinned);
    EXPECT_TRUE(repeated.used);
    EXPECT_GT(repeated.captured_at, row("plain").captured_at);
    EXPECT_EQ(ids().front(), first.id);
}

TEST_F(InsertTextTest, TextsDifferingInAnyByteAreDifferentEntries) {
    // The first two look alike on screen but differ in bytes, composed and decomposed. The others
    // differ only in line ending or a trailing space, so any normalizing or trimming would leave
    // fewer than six rows.
    for (const char* text : {"caf\u00e9", "cafe\u0301", "line\n", "line\r\n", "line", "line "}) {
        ASSERT_TRUE(rt::block_on(insert_text(*history, text))) << text;
    }
    EXPECT_EQ(count(), 6);
}

TEST_F(InsertTextTest, TextWithAnImageHashIsStillANewEntry) {
    // The image row carries the very hash that the text will get, so a search for repeats by hash
    // alone would take it for the same entry.
    add_image("image-row", text_fingerprint("same key"), now_millis());
    ASSERT_TRUE(rt::block_on(insert_text(*history, "same key")));
    EXPECT_EQ(count("hash = '" + text_fingerprint("same key") + "'"), 2);
}

TEST_F(InsertTextTest, FullHistoryDropsTheOldestAndItsImageFiles) {
    attach_images();
    // Two rows fill the history; the insert makes three, and the one with the lowest capture time,
    // now - 10, has to go.
    exec("UPDATE retention SET max_items = 2");
    const std::int64_t now = now_millis();
    add_image("oldest", key_of('c'), now - 10);
    add_text("newer", "newer", now - 5);
    const auto root = history->images->root();
    // Both file names are built from the hash of the image row, so dropping that row must remove
    // the image and its thumbnail.
    test::write_file(root / (key_of('c') + ".png"), "x");
    test::write_file(root / (key_of('c') + "-thumb.png"), "x");

    ASSERT_TRUE(rt::block_on(insert_text(*history, "newest")));
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(count("id = 'oldest'"), 0);
    EXPECT_TRUE(fs::is_empty(root));
}

// Each part makes one step fail, by an empty text or by a trigger that aborts the statement, and
// checks both the error and what is left in the table.
TEST_F(InsertTextTest, FailuresFollowTheirStep) {
    EXPECT_EQ(test::error_of(rt::block_on(insert_text(*history, ""))), invalid_text);
    EXPECT_EQ(count(), 0);

    exec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON clipboard_items "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(test::error_of(rt::block_on(insert_text(*history, "x"))),
              AppError(ErrorCode::storage_error, "Could not save clipboard history"));
    // Has to go before the next part, which needs a row of its own in the table.
    exec("DROP TRIGGER refuse_insert");
    EXPECT_EQ(count(), 0);

    // With a limit of one and one row present, inserting "y" calls for a delete, which the second
    // trigger refuses.
    exec(
        "UPDATE retention SET max_items = 1;"
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON clipboard_items "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    add_text("kept", "kept", now_millis());
    EXPECT_EQ(test::error_of(rt::block_on(insert_text(*history, "y"))),
              AppError(ErrorCode::storage_error, "Could not update clipboard history"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"kept"}));  // the insert was rolled back too
}

TEST_F(InsertTextTest, CleanupFailureIsReportedButTheTextStays) {
    attach_images();
    // A directory under the name of an image file makes the cleanup of the image folder fail,
    // though no row refers to it.
    fs::create_directory(history->images->root() / (key_of('d') + ".png"));
    auto inserted = rt::block_on(insert_text(*history, "stored anyway"));
    // This error does not mean that the text was lost: cleanup comes after the row is stored, so a
    // caller can get a failure for a saved text.
    ASSERT_FALSE(inserted);
    EXPECT_EQ(test::error_of(inserted),
              AppError(ErrorCode::storage_error, "Could not access clipboard image storage"));
    EXPECT_EQ(count("text = 'stored anyway'"), 1);
}

}  // namespace
}  // namespace qm
