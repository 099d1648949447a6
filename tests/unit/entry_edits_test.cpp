/*
 * Tests the calls that change or remove stored clipboard entries: update_pinned, update_text,
 * delete_entries and clear_entries. The fixture puts three text rows in a SQLite table; the tests
 * call the edits and then read the table or the image directory back to see what changed. Refused
 * calls are compared with a whole AppError, followed by a look at the rows to see that they stayed
 * as they were. update_text returns its result directly, while the other three are waited for
 * through rt::block_on.
 */
#include "store/entry_edits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "runtime/block_on.hpp"
#include "store/text_capture.hpp"
#include "support/history_fixture.hpp"
#include "util/clock.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::key_of;

// Must contain the letters a to f: other_forms() relies on upper() changing it. An id of digits
// alone, such as id_b, would come back unchanged and match its row.
const std::string id_a = "1a2b3c4d-1111-4111-8111-11111111abcd";
const std::string id_b = "22222222-2222-4222-8222-222222222222";
const std::string id_c = "33333333-3333-4333-8333-333333333333";
const std::string id_missing = "44444444-4444-4444-8444-444444444444";
const std::string id_image = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

const AppError invalid_id(ErrorCode::invalid_input, "Invalid history item ID");
const AppError storage(ErrorCode::storage_error, "Could not update clipboard history");

// The lambda takes unsigned char because std::toupper is undefined for negative values other than
// EOF.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Forms of an existing id that pass the check but can never match the stored text.
std::vector<std::string> other_forms(const std::string& id) {
    std::string simple = id;
    std::erase(simple, '-');
    return {upper(id), simple, "{" + id + "}", "urn:uuid:" + id};
}

// Seeds three rows one millisecond apart, so the order by time is never a tie. Only id_b is
// pinned. Pinned entries come first and newer ones precede older ones, so ids() starts as b, c, a.
class EntryEditsTest : public test::HistoryFixture {
  protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        now = now_millis();
        add_text(id_a, "alpha", now - 3);
        add_text(id_b, "beta", now - 2, true);
        add_text(id_c, "gamma", now - 1);
    }
    // Joins text and hash as "text|hash", so one comparison covers both columns. The columns are
    // copied into strings before the query and the lease end. A missing row or a failed step only
    // records a test failure; the function still goes on to read the columns.
    std::string text_of(const std::string& id) {
        auto lease = history->pool->acquire();
        auto query = lease->prepare("SELECT text, hash FROM clipboard_items WHERE id = ?");
        query->bind(1, id);
        EXPECT_TRUE(query->step().value_or(false)) << id;
        return std::string(query->column("text").as_text()) + "|" +
               std::string(query->column("hash").as_text());
    }
    void add_image_with_files(const std::string& id, char digit, std::int64_t at, bool pinned) {
        add_image(id, key_of(digit), at, pinned);
        // history->images is dereferenced here, so the tests using this helper call
        // attach_images() first. The files hold a single "x": only their presence matters, not
        // their content.
        const auto root = history->images->root();
        test::write_file(root / (key_of(digit) + ".png"), "x");
        test::write_file(root / (key_of(digit) + "-thumb.png"), "x");
    }

    // Read once in SetUp, in milliseconds, so that offsets within a test share one base.
    std::int64_t now = 0;
};

// ---- pinning ----

TEST_F(EntryEditsTest, PinningSetsTheFlagAndRepeatsHarmlessly) {
    ASSERT_TRUE(rt::block_on(update_pinned(*history, id_a, true)));
    // Two are pinned: id_b from the fixture and id_a from this call.
    EXPECT_EQ(count("pinned = 1"), 2);
    ASSERT_TRUE(rt::block_on(update_pinned(*history, id_a, true)));
    // Both pinned entries lead, and id_b (now - 2) is newer than id_a (now - 3). Once id_b is
    // unpinned it drops below id_c (now - 1), which gives a, c, b.
    EXPECT_EQ(ids(), (std::vector<std::string>{id_b, id_a, id_c}));
    ASSERT_TRUE(rt::block_on(update_pinned(*history, id_b, false)));
    EXPECT_EQ(ids(), (std::vector<std::string>{id_a, id_c, id_b}));
}

TEST_F(EntryEditsTest, UnpinningAnExpiredEntryRemovesItAndItsFiles) {
    attach_images();
    // 90 days are 7,776,000,000 ms, more than a 32-bit int can hold, hence the LL. The pin is what
    // lets a row this old be there until the next call.
    add_image_with_files(id_image, 'e', now - 90 * 86'400'000LL, true);
    ASSERT_TRUE(rt::block_on(update_pinned(*history, id_image, false)));
    EXPECT_EQ(count("id = '" + id_image + "'"), 0);
    EXPECT_TRUE(fs::is_empty(history->images->root()));
}

TEST_F(EntryEditsTest, PinningChecksTheIdAndItsRow) {
    EXPECT_EQ(test::error_of(rt::block_on(update_pinned(*history, "nope", true))), invalid_id);
    EXPECT_EQ(test::error_of(rt::block_on(update_pinned(*history, id_missing, true))),
              AppError::not_found());
    for (const auto& form : other_forms(id_a)) {
        EXPECT_EQ(test::error_of(rt::block_on(update_pinned(*history, form, true))),
                  AppError::not_found())
            << form;
    }
    // Still only id_b, so none of the refused calls pinned id_a under another spelling.
    EXPECT_EQ(count("pinned = 1"), 1);
}

// ---- editing a text ----

TEST_F(EntryEditsTest, EditReplacesTextAndKeyButKeepsThePlace) {
    const auto before = ids();
    ASSERT_TRUE(update_text(*history, id_a, "alpha, edited"));
    EXPECT_EQ(text_of(id_a), "alpha, edited|" + text_fingerprint("alpha, edited"));
    EXPECT_EQ(ids(), before);
    // The entry being edited must not count as a duplicate of itself.
    ASSERT_TRUE(update_text(*history, id_a, "alpha, edited"));  // its own current text

    ASSERT_TRUE(rt::block_on(insert_text(*history, "alpha")));  // the old text is a new entry now
    EXPECT_EQ(count("text = 'alpha'"), 1);
    // Three rows became four: the insert made a new row and did not fall back on the edited one.
    EXPECT_EQ(count(), 4);
}

TEST_F(EntryEditsTest, EditToAnotherEntrysTextIsADuplicate) {
    // Fixture rows carry placeholder hashes such as "hash-" + id_a. Gamma gets the real
    // fingerprint here, the same key that update_text derives from the text "gamma", so the two
    // can collide.
    exec("UPDATE clipboard_items SET hash = '" + text_fingerprint("gamma") + "' WHERE id = '" +
         id_c + "'");
    const std::string gamma = text_of(id_c);
    const std::string alpha = text_of(id_a);
    EXPECT_EQ(test::error_of(update_text(*history, id_a, "gamma")), AppError::duplicate());
    EXPECT_EQ(text_of(id_a), alpha);
    EXPECT_EQ(text_of(id_c), gamma);
}

TEST_F(EntryEditsTest, EditChecksIdThenTextThenRow) {
    attach_images();
    add_image(id_image, key_of('f'), now);
    const AppError invalid_text(ErrorCode::invalid_input,
                                "Clipboard text must contain 1\u20131048576 bytes and no NUL "
                                "characters");
    // Both arguments are bad, and the id error wins, which shows that the id is checked first.
    EXPECT_EQ(test::error_of(update_text(*history, "bad", "")), invalid_id);
    EXPECT_EQ(test::error_of(update_text(*history, id_a, "")), invalid_text);
    // The explicit length keeps the NUL in the string. Without it the literal would end at the NUL
    // and give "a", a valid text.
    EXPECT_EQ(test::error_of(update_text(*history, id_a, std::string("a\0b", 3))), invalid_text);
    EXPECT_EQ(test::error_of(update_text(*history, id_missing, "x")), AppError::not_found());
    // The image row exists, yet a text edit reports it as not found: only text entries can be
    // edited.
    EXPECT_EQ(test::error_of(update_text(*history, id_image, "x")), AppError::not_found());
    for (const auto& form : other_forms(id_a)) {
        EXPECT_EQ(test::error_of(update_text(*history, form, "x")), AppError::not_found()) << form;
    }
    EXPECT_EQ(text_of(id_a), "alpha|hash-" + id_a);
}

// ---- deleting ----

TEST_F(EntryEditsTest, DeleteRemovesTheGivenEntriesPinnedOrNot) {
    // A repeated id and an id without a row are no errors, and the pin on id_b does not protect
    // it.
    ASSERT_TRUE(rt::block_on(delete_entries(*history, {id_b, id_missing, id_b, id_c})));
    EXPECT_EQ(ids(), (std::vector<std::string>{id_a}));
}

TEST_F(EntryEditsTest, DeleteRefusesBadBatchesBeforeTouchingAnything) {
    const AppError bad_count(ErrorCode::invalid_input,
                             "Select 1\u201310000 history items to delete");
    // The size is in bytes: the message has 38 characters, and the en dash takes three bytes in
    // UTF-8, so 37 + 3 = 40.
    EXPECT_EQ(bad_count.message.size(), 40u);
    EXPECT_EQ(test::error_of(rt::block_on(delete_entries(*history, {}))), bad_count);
    // The same id 10,001 times is refused too, so the limit applies to the length of the list, not
    // to the number of distinct ids.
    EXPECT_EQ(test::error_of(
                  rt::block_on(delete_entries(*history, std::vector<std::string>(10'001, id_a)))),
              bad_count);
    // Two existing ids come before the malformed one. The count of 3 below shows that neither was
    // deleted on the way to it.
    EXPECT_EQ(test::error_of(rt::block_on(delete_entries(*history, {id_a, id_b, "x"}))),
              invalid_id);
    EXPECT_EQ(test::error_of(rt::block_on(delete_entries(*history, {"", id_a}))), invalid_id);
    EXPECT_EQ(count(), 3);

    ASSERT_TRUE(rt::block_on(
        delete_entries(*history, other_forms(id_a))));  // well-formed, but match nothing
    EXPECT_EQ(count(), 3);
}

TEST_F(EntryEditsTest, DeleteTakesTenThousandIdsInOneCall) {
    // Adds 10,000 rows, the largest batch allowed. Their ids hold i as eight hex digits, from
    // 00000001 to 00002710.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at) "
        "SELECT printf('%08x-0000-4000-8000-000000000000', i), 'text', 't' || i, 'h' || i, 1, i "
        "FROM n");
    std::vector<std::string> batch;
    for (int i = 1; i <= 10'000; ++i) {
        // 36 characters of id and the closing NUL. The format must stay the same as in the SQL
        // printf above, since ids are matched as text.
        char id[37];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
        batch.emplace_back(id);
    }
    ASSERT_TRUE(rt::block_on(delete_entries(*history, batch)));
    EXPECT_EQ(count(), 3);
}

TEST_F(EntryEditsTest, DeleteAndClearRemoveImageFiles) {
    attach_images();
    add_image_with_files(id_image, 'a', now, false);
    const std::string pinned_image = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
    add_image_with_files(pinned_image, 'b', now + 1, true);
    const auto root = history->images->root();

    ASSERT_TRUE(rt::block_on(delete_entries(*history, {id_image})));
    EXPECT_FALSE(fs::exists(root / (key_of('a') + ".png")));
    EXPECT_FALSE(fs::exists(root / (key_of('a') + "-thumb.png")));
    // Deleting one image leaves the files of the other in place.
    EXPECT_TRUE(fs::exists(root / (key_of('b') + ".png")));

    // With true, clearing takes the pinned image as well, and both of its files go with the row.
    ASSERT_TRUE(rt::block_on(clear_entries(*history, true)));
    EXPECT_TRUE(fs::is_empty(root));
}

// ---- clearing ----

TEST_F(EntryEditsTest, ClearKeepsPinnedUnlessAskedAndSucceedsOnEmpty) {
    ASSERT_TRUE(rt::block_on(clear_entries(*history, false)));
    EXPECT_EQ(ids(), (std::vector<std::string>{id_b}));
    // Only the pinned row is left, so there is nothing to remove, and that still counts as
    // success.
    ASSERT_TRUE(rt::block_on(clear_entries(*history, false)));
    EXPECT_EQ(count(), 1);
    ASSERT_TRUE(rt::block_on(clear_entries(*history, true)));
    EXPECT_EQ(count(), 0);
    ASSERT_TRUE(rt::block_on(clear_entries(*history, true)));
}

TEST_F(EntryEditsTest, DatabaseFailuresAreStorageErrors) {
    // The triggers make SQLite refuse the statements themselves. The ids and texts below are
    // valid, so the errors can only come from the database, and its 'refused' text is replaced by
    // the fixed storage message.
    exec(
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON clipboard_items "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON clipboard_items "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(test::error_of(rt::block_on(update_pinned(*history, id_a, true))), storage);
    EXPECT_EQ(test::error_of(update_text(*history, id_a, "new")), storage);
    EXPECT_EQ(test::error_of(rt::block_on(delete_entries(*history, {id_c, id_a}))), storage);
    EXPECT_EQ(test::error_of(rt::block_on(clear_entries(*history, true))), storage);
    EXPECT_EQ(count(), 3);
}

TEST_F(EntryEditsTest, DeletionFailingMidwayRollsBackTheWholeBatch) {
    // Only gamma is refused, and it is last in the batch. RAISE(ABORT) undoes just the statement
    // that fails, so rows deleted by earlier statements come back only if the whole batch shares
    // one transaction.
    exec(
        "CREATE TRIGGER refuse_gamma BEFORE DELETE ON clipboard_items WHEN old.text = 'gamma' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(test::error_of(rt::block_on(delete_entries(*history, {id_a, id_b, id_c}))), storage);
    EXPECT_EQ(count(), 3);
}

}  // namespace
}  // namespace qm
