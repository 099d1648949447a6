/*
 * Checks how old clipboard entries are pruned and how the one row of limits that governs this is
 * read and saved. Pruning works on the caller's connection and with a given time, so it sees
 * limits changed earlier in the same transaction and lasts only if the caller commits. It applies
 * an age limit and a count limit, and pinned entries are exempt from both. Saving new limits
 * checks their range, stores them, prunes at once and clears image files that no longer belong to
 * an entry.
 */
#include "store/retention.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/block_on.hpp"
#include "support/history_fixture.hpp"
#include "util/clock.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::key_of;

// In milliseconds: 24 * 60 * 60 * 1000.
constexpr std::int64_t day = 86'400'000;
// A fixed time handed to the pruning, so that ages are exact to the millisecond and do not depend
// on when the test runs.
constexpr std::int64_t now = 1'700'000'000'000;

class PruneTest : public test::HistoryFixture {
  protected:
    void prune_now() {
        auto transaction = history->pool->begin();
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(prune_at(transaction->connection(), now));
        // Without the commit the deletions would be rolled back when the transaction goes out of
        // scope.
        ASSERT_TRUE(transaction->commit());
    }
    void set_limits(int items, int days) {
        exec("UPDATE retention SET max_items = " + std::to_string(items) +
             ", max_age_days = " + std::to_string(days));
    }
};

TEST_F(PruneTest, AgeRuleKeepsTheCutOffMillisecond) {
    // The default limit of 30 days applies here. The cut-off is 1,700,000,000,000 - 30 *
    // 86,400,000 = 1,697,408,000,000: an entry captured at that millisecond stays, one captured a
    // millisecond earlier goes.
    add_text("at-cutoff", "a", now - 30 * day);
    add_text("one-ms-older", "b", now - 30 * day - 1);
    add_text("pinned-old", "c", now - 3000 * day, true);
    add_text("fresh", "d", now);
    prune_now();
    // The list puts pinned entries first, whatever their age, then the others from newest to
    // oldest.
    EXPECT_EQ(ids(), (std::vector<std::string>{"pinned-old", "fresh", "at-cutoff"}));
}

TEST_F(PruneTest, CountRuleKeepsTheNewestUnpinnedByCaptureThenRowid) {
    // The age limit of 3650 days is far out of reach, so only the count decides.
    set_limits(1, 3650);
    add_text("older", "a", now - 2);
    // Inserted between the other two, so neither the first nor the last row wins by its position;
    // the capture time decides.
    add_text("newest", "b", now);
    add_text("middle", "c", now - 1);
    prune_now();
    EXPECT_EQ(ids(), (std::vector<std::string>{"newest"}));

    exec("DELETE FROM clipboard_items");
    add_text("first-row", "a", now);
    add_text("second-row", "b", now);
    add_text("last-row", "c", now);  // same captured_at, largest rowid
    prune_now();
    EXPECT_EQ(ids(), (std::vector<std::string>{"last-row"}));
}

TEST_F(PruneTest, PinnedEntriesNeitherGoNorCount) {
    set_limits(1, 1);
    for (int i = 0; i < 10; ++i) {
        // Ten entries, far past the limit of one day and above the limit of one item: either rule
        // would remove them if pinned entries were subject to it.
        add_text("pinned-" + std::to_string(i), "p" + std::to_string(i), now - 500 * day, true);
    }
    add_text("unpinned-old", "u1", now - 2);
    add_text("unpinned-new", "u2", now - 1);
    prune_now();
    EXPECT_EQ(count("pinned = 1"), 10);
    // If the pinned entries used up the count, no place would be left for this one. The other
    // unpinned entry is young enough but second, so the count removes it.
    EXPECT_EQ(ids().back(), "unpinned-new");
    EXPECT_EQ(count("pinned = 0"), 1);
}

TEST_F(PruneTest, AgeRuleRunsBeforeTheCount) {
    // The count alone would leave "expired-2" beside "kept". The age limit takes it too, so fewer
    // entries remain than the count allows.
    set_limits(2, 1);
    add_text("expired-1", "a", now - 2 * day);
    add_text("expired-2", "b", now - 2 * day + 1);
    add_text("kept", "c", now);
    prune_now();
    EXPECT_EQ(ids(), (std::vector<std::string>{"kept"}));
}

TEST_F(PruneTest, ReadsLimitsChangedEarlierInTheSameTransaction) {
    add_text("a", "a", now - 2);
    add_text("b", "b", now - 1);
    add_text("c", "c", now);
    {
        auto transaction = history->pool->begin();
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(transaction->connection().execute("UPDATE retention SET max_items = 2"));
        // The pruning reads the limit of 2 that this transaction has just set but not yet
        // committed.
        ASSERT_TRUE(prune_at(transaction->connection(), now));
    }  // dropped uncommitted: the caller decides, and nothing of it stays
    EXPECT_EQ(count(), 3);

    {
        auto second = history->pool->begin();
        ASSERT_TRUE(second->connection().execute("UPDATE retention SET max_items = 2"));
        ASSERT_TRUE(prune_at(second->connection(), now));
        ASSERT_TRUE(second->commit());
    }
    // Of three entries with a limit of 2, the oldest, "a", is gone.
    EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b"}));
}

TEST_F(PruneTest, TenThousandSurplusRowsGoInOnePass) {
    set_limits(1, 3650);
    // Builds the rows id-1 to id-10001, each captured i milliseconds after the fixed time, so the
    // last is the newest and the other 10,000 are surplus.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
        "INSERT INTO clipboard_items (id, kind, text, hash, created_at, captured_at) "
        "SELECT 'id-' || i, 'text', 't' || i, 'h' || i, 1700000000000, 1700000000000 + i FROM n");
    prune_now();
    EXPECT_EQ(ids(), (std::vector<std::string>{"id-10001"}));
}

// ---- the retention row ----

using RetentionRowTest = test::HistoryFixture;

TEST_F(RetentionRowTest, NewStoreHasTheDefaultsAndTheirJson) {
    auto loaded = load_retention(*history);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (Retention{500, 30}));
    EXPECT_EQ(loaded->to_json(), R"({"maxItems":500,"maxAgeDays":30})");
}

TEST_F(RetentionRowTest, SaveAcceptsTheBoundsAndRefusesBeyondThem) {
    const AppError refused(ErrorCode::invalid_input,
                           "Retention must be 1\u201310000 items and 1\u20133650 days");
    // Counted in bytes: the text has 47 characters, and each of its two dashes takes three bytes
    // in UTF-8, which adds 4.
    EXPECT_EQ(refused.message.size(), 51u);
    struct Case {
        Retention retention;
        bool accepted;
    };
    // The bounds themselves are accepted, and the nearest value beyond each is refused: 0 and
    // 10'001 items, 0 and 3'651 days. The largest 32-bit unsigned value is refused like any other
    // number that is too high.
    const Case cases[] = {
        {{0, 30}, false},        {{10'001, 30}, false},         {{500, 0}, false},
        {{500, 3'651}, false},   {{4'294'967'295u, 30}, false}, {{1, 1}, true},
        {{10'000, 3'650}, true},
    };
    for (const auto& c : cases) {
        // Puts the limits back before each case, so that a refused save can be seen to leave 500
        // and 30 rather than the values of the case before.
        ASSERT_TRUE(rt::block_on(save_retention(*history, {500, 30})));
        auto saved = rt::block_on(save_retention(*history, c.retention));
        EXPECT_EQ(saved.has_value(), c.accepted) << c.retention.to_json();
        if (!c.accepted) {
            EXPECT_EQ(test::error_of(saved), refused);
            EXPECT_EQ(load_retention(*history), (Retention{500, 30}));
        } else {
            EXPECT_EQ(load_retention(*history), c.retention);
        }
    }
}

TEST_F(RetentionRowTest, LoweringTheLimitPrunesAndRemovesImageFilesAtOnce) {
    attach_images();
    const auto root = history->images->root();
    // Saving takes no time argument, so the entries are dated from the real clock. Dated from the
    // fixed time above, they could fall to the limit of 30 days instead of the count.
    const std::int64_t recent = now_millis();
    add_image("old-image", key_of('a'), recent - 2);
    add_text("middle", "m", recent - 1);
    add_text("newest", "n", recent);
    // The names tie the files to the entry: its key, with one suffix for the picture and another
    // for the thumbnail. The content need not be a real image, since removal does not depend on
    // it.
    test::write_file(root / (key_of('a') + ".png"), "x");
    test::write_file(root / (key_of('a') + "-thumb.png"), "x");

    // Three entries against a new limit of 2: the image is the oldest, so its row goes and both of
    // its files with it.
    ASSERT_TRUE(rt::block_on(save_retention(*history, {2, 30})));
    EXPECT_EQ(ids(), (std::vector<std::string>{"newest", "middle"}));
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(RetentionRowTest, CleanupFailureIsReportedButTheRulesStaySaved) {
    attach_images();
    // A directory under the name of an image file is something the cleanup cannot clear away,
    // which makes that step fail.
    fs::create_directory(history->images->root() / (key_of('f') + ".png"));
    EXPECT_EQ(test::error_of(rt::block_on(save_retention(*history, {7, 9}))),
              AppError(ErrorCode::storage_error, "Could not access clipboard image storage"));
    // The limits are stored before the files are cleaned up, so an error from saving does not mean
    // that the old limits still hold.
    EXPECT_EQ(load_retention(*history), (Retention{7, 9}));
}

TEST_F(RetentionRowTest, DatabaseFailuresAreStorageErrors) {
    exec("DROP TABLE retention");
    const AppError failure(ErrorCode::storage_error, "Could not update clipboard history");
    EXPECT_EQ(test::error_of(load_retention(*history)), failure);
    EXPECT_EQ(test::error_of(rt::block_on(save_retention(*history, {10, 10}))), failure);
}

TEST_F(RetentionRowTest, MissingRowIsAStorageError) {
    // The table is there but empty. Loading then reports an error and does not fall back on the
    // defaults of 500 and 30.
    exec("DELETE FROM retention");
    EXPECT_EQ(test::error_of(load_retention(*history)),
              AppError(ErrorCode::storage_error, "Could not update clipboard history"));
}

}  // namespace
}  // namespace qm
