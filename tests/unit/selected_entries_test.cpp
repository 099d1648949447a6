/*
 * Checks how a set of chosen history entries is read as a picture, joined into one text, or
 * stamped as used. The fixture begins with two text entries, A at time 3000 and B at 2000, and the
 * tests add pinned, image or oversized entries where they need them. selected_image is
 * asynchronous and is driven through rt::block_on, while selected_text and mark_used return their
 * result directly. Failures are compared with the exact AppError, so both the wording and the
 * choice of error are pinned down.
 */
#include "store/selected_entries.hpp"

#include <gtest/gtest.h>

#include "runtime/block_on.hpp"
#include "support/history_fixture.hpp"
#include "support/image_samples.hpp"
#include "support/scoped_runtime.hpp"
#include "util/clock.hpp"

namespace qm {
namespace {

// The ids are lower case on purpose: the upper-case form of id_a finds no entry. id_c is well
// formed but has no entry until a test adds one, so it stands for a missing id.
constexpr const char* id_a = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* id_b = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* id_c = "cccccccc-0000-4000-8000-000000000003";
constexpr const char* id_image = "dddddddd-0000-4000-8000-000000000004";

const AppError invalid_id = AppError::from("Invalid history item ID");
const AppError selection_size =
    AppError::from("Select 1\u201310000 entries with a separator of at most 1024 bytes");
const AppError mixed = AppError::from("Select one image, or only text, to paste them together.");
const AppError too_long = AppError::from("Combined clipboard text exceeds the 16 MiB limit");

class SelectedEntries : public test::HistoryFixture {
  protected:
    // The base set-up comes first because the entries go into the history it provides. A is newer
    // than B, so history order is A then B, which the join tests tell apart from the order of the
    // ids passed in.
    void SetUp() override {
        HistoryFixture::SetUp();
        attach_images();
        add_text(id_a, "newer A", 3000);
        add_text(id_b, "older B", 2000);
    }
};

// The result has two layers: the outer one says whether the read worked, the inner one whether the
// entry holds a picture. Hence the two checks and the double dereference before the pixels are
// compared.
TEST_F(SelectedEntries, SelectedImageReadsTheStoredPicture) {
    const RgbaImage picture = test::sample_rgba(9, 6);
    auto stored = history->images->store(test::png_of(picture));
    ASSERT_TRUE(stored);
    add_image(id_image, stored->hash, 4000);
    auto image = rt::block_on(selected_image(*history, id_image));
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->has_value());
    EXPECT_EQ(**image, picture);
}

// An entry that is text, or that does not exist, is a successful read with nothing in it; only a
// malformed id is an error.
TEST_F(SelectedEntries, SelectedImageOfATextOrMissingEntryIsEmpty) {
    for (const char* id : {id_a, id_c}) {
        auto image = rt::block_on(selected_image(*history, id));
        ASSERT_TRUE(image) << id;
        EXPECT_FALSE(image->has_value()) << id;
    }
    EXPECT_EQ(rt::block_on(selected_image(*history, "not-an-id")).error(), invalid_id);
}

// The steps build on one another and are not undone. With the blocking pool shut down and the
// store then removed as well, the error names the storage, so a missing store is reported ahead of
// a stopped read task.
TEST_F(SelectedEntries, SelectedImageFailures) {
    add_image(id_image, test::key_of('e'), 4000);  // its files were never written
    EXPECT_EQ(rt::block_on(selected_image(*history, id_image)).error(),
              AppError::storage("Could not access clipboard image storage"));
    scoped_runtime.runtime().blocking().shutdown();
    EXPECT_EQ(rt::block_on(selected_image(*history, id_image)).error(),
              AppError::from("Image read task stopped"));
    history->images.reset();
    EXPECT_EQ(rt::block_on(selected_image(*history, id_image)).error(),
              AppError::from("Image storage unavailable"));
    // A text entry needs no image store.
    auto text = rt::block_on(selected_image(*history, id_a));
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->has_value());
}

TEST_F(SelectedEntries, SelectedTextJoinsInHistoryOrder) {
    // C has the oldest time, 1000, yet is expected first: pinned entries go ahead of newer
    // unpinned ones.
    add_text(id_c, "pinned C", 1000, true);
    struct Case {
        std::vector<std::string> ids;
        std::string expected;
    };
    // The order of the ids has no effect, and an id given twice contributes its text once.
    const Case cases[] = {
        {{id_a}, "newer A"},
        {{id_b, id_a}, "newer A--older B"},
        {{id_a, id_b, id_a}, "newer A--older B"},
        {{id_b, id_a, id_c}, "pinned C--newer A--older B"},
    };
    for (const Case& c : cases) {
        auto joined = selected_text(*history, c.ids, "--");
        ASSERT_TRUE(joined) << c.expected;
        EXPECT_EQ(*joined, c.expected);
    }
}

TEST_F(SelectedEntries, SelectedTextRefusals) {
    add_image(id_image, test::key_of('f'), 1000);
    const std::string upper = "AAAAAAAA-0000-4000-8000-000000000001";
    struct Case {
        std::string name;
        std::vector<std::string> ids;
        std::string separator;
        AppError expected;
    };
    // The count is taken before repeats are dropped: 10,001 copies of one id are refused though
    // they name a single entry. One missing entry refuses the whole request instead of joining the
    // rest, and an image is refused even when it is the only selection.
    const Case cases[] = {
        {"no ids", {}, "\n", selection_size},
        {"10,001 ids", std::vector<std::string>(10'001, id_a), "\n", selection_size},
        {"separator of 1,025 bytes", {id_a}, std::string(1025, ','), selection_size},
        {"bad id after a good one", {id_a, "xyz"}, "\n", invalid_id},
        {"upper-case id", {upper}, "\n", AppError::not_found()},
        {"one id without an entry", {id_a, id_c}, "\n", AppError::not_found()},
        {"text with an image", {id_a, id_image}, "\n", mixed},
        {"image alone", {id_image}, "\n", mixed},
    };
    for (const Case& c : cases) {
        auto joined = selected_text(*history, c.ids, c.separator);
        ASSERT_FALSE(joined) << c.name;
        EXPECT_EQ(joined.error(), c.expected) << c.name;
    }
    // 10,000 ids and a separator of 1,024 bytes are within the limits.
    EXPECT_TRUE(
        selected_text(*history, std::vector<std::string>(10'000, id_a), std::string(1024, ',')));
}

TEST_F(SelectedEntries, SelectedTextLimitIsSixteenMiBInclusive) {
    constexpr std::size_t limit = 16'777'216;
    // Removes the entries from SetUp so that id_a and id_b can be added again with long texts.
    exec("DELETE FROM clipboard_items");
    const std::string first(limit / 2, 'x');
    add_text(id_a, first, 3000);
    add_text(id_b, std::string(limit / 2 - 1, 'y'), 2000);
    // The separator counts towards the limit: 8,388,608 + 1 + 8,388,607 = 16,777,216 bytes, which
    // is just allowed. The two-byte separator below makes 16,777,217 and is refused.
    auto joined = selected_text(*history, {id_a, id_b}, "+");
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->size(), limit);
    EXPECT_EQ(selected_text(*history, {id_a, id_b}, "++").error(), too_long);
}

TEST_F(SelectedEntries, MarkUsedStampsEachEntry) {
    // Read before the call, so the stamp is equal or later even when both fall in the same
    // millisecond.
    const std::int64_t before = now_millis();
    // Neither an id without an entry nor a repeated id makes the call fail.
    ASSERT_TRUE(mark_used(*history, {id_a, id_c, id_a}));
    EXPECT_GE(scalar(std::string("SELECT last_used_at AS value FROM clipboard_items WHERE id = '") +
                     id_a + "'"),
              before);
    EXPECT_EQ(count("last_used_at IS NULL"), 1);  // B untouched

    // It stops at the first bad id; the ids before it keep their stamp.
    EXPECT_EQ(mark_used(*history, {id_b, "bad", id_c}).error(), invalid_id);
    EXPECT_EQ(count("last_used_at IS NULL"), 0);
}

}  // namespace
}  // namespace qm
