/*
 * Tests the history commands by name, with JSON arguments, as a caller outside the store would use
 * them. The fixture's call() returns an answer that is either resolved, with "null" for commands
 * that only change something, or rejected with the JSON of an AppError. The tests then compare the
 * store's entries with what the command should have left, partly after filling the store directly
 * through insert_text and update_pinned.
 */
#include "commands/history_commands.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "runtime/block_on.hpp"
#include "store/entry_edits.hpp"
#include "store/listing.hpp"
#include "store/text_capture.hpp"
#include "support/command_fixture.hpp"

namespace qm {
namespace {

using test::Answer;
using Texts = std::vector<std::string>;

class HistoryCommandsTest : public test::CommandFixture {};

TEST_F(HistoryCommandsTest, ListingAnswersTheStoresEntriesInDisplayOrder) {
    EXPECT_TRUE(call("list_history").resolved_with("[]"));
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_TRUE(rt::block_on(insert_text(history(), text)));
    }
    ASSERT_TRUE(rt::block_on(update_pinned(history(), store.id_of("a"), true)));
    const auto entries = rt::block_on(list_entries(history()));
    ASSERT_TRUE(entries);
    // "a" is the oldest text and leads only because it is pinned, so the comparison below would
    // notice a listing in plain capture order.
    ASSERT_EQ(entries->front().text, "a");
    EXPECT_TRUE(call("list_history").resolved_with(entries_to_json(*entries)));
}

TEST_F(HistoryCommandsTest, CaptureMovesARepeatedTextToTheTopWithoutAnEvent) {
    EXPECT_TRUE(call("capture_text", R"({"text":"first"})").resolved_with("null"));
    EXPECT_TRUE(call("capture_text", R"({"text":"second"})").resolved_with("null"));
    EXPECT_TRUE(call("capture_text", R"({"text":"first"})").resolved_with("null"));
    // Two entries, not three: the repeated capture moved "first" up and added no row.
    EXPECT_EQ(store.entries(), (Texts{"first", "second"}));
    EXPECT_TRUE(app.events->events().empty());
    EXPECT_TRUE(call("capture_text", R"({"text":""})")
                    .rejected_with_json(R"({"code":"invalid_input","message":"Clipboard text must )"
                                        "contain 1\u20131048576 bytes and no NUL characters\"}"));
}

TEST_F(HistoryCommandsTest, EditPassesTheIdUnchangedToTheStore) {
    ASSERT_TRUE(rt::block_on(insert_text(history(), "old")));
    const std::string id = store.id_of("old");
    const std::string invalid_id =
        R"({"code":"invalid_input","message":"Invalid history item ID"})";
    // The store checks the id before the text.
    EXPECT_TRUE(call("edit_text", R"({"id":"nope","text":""})").rejected_with_json(invalid_id));
    std::string upper = id;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The uppercase id is well formed, so it passes the check but matches no row. Were the command
    // to lowercase it, this edit would succeed.
    EXPECT_TRUE(call("edit_text", R"({"id":")" + upper + R"(","text":"new"})")
                    .rejected_with_json(
                        R"({"code":"not_found","message":"History item no longer exists"})"));
    EXPECT_TRUE(call("edit_text", R"({"id":")" + id + R"(","text":"new \"quoted\" \u00e9"})")
                    .resolved_with("null"));
    EXPECT_EQ(store.entries(), (Texts{"new \"quoted\" \xC3\xA9"}));
}

TEST_F(HistoryCommandsTest, DeleteTakesTheListAsGiven) {
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_TRUE(rt::block_on(insert_text(history(), text)));
    }
    // The empty list reaches the store's own limit check and is not treated as nothing to do.
    EXPECT_TRUE(call("delete_history", R"({"ids":[]})")
                    .rejected_with_json(R"({"code":"invalid_input","message":"Select )"
                                        "1\u201310000 history items to delete\"}"));
    const std::string a = store.id_of("a");
    // The id of "a" is sent twice and the call still resolves; only "b" is left.
    EXPECT_TRUE(call("delete_history",
                     R"({"ids":[")" + a + R"(",")" + a + R"(",")" + store.id_of("c") + "\"]}")
                    .resolved_with("null"));
    EXPECT_EQ(store.entries(), (Texts{"b"}));
}

TEST_F(HistoryCommandsTest, PinAndClear) {
    for (const char* text : {"keep", "drop"}) {
        ASSERT_TRUE(rt::block_on(insert_text(history(), text)));
    }
    EXPECT_TRUE(call("set_pinned", R"({"id":")" + store.id_of("keep") + R"(","pinned":true})")
                    .resolved_with("null"));
    // "drop" comes first although "keep" is pinned: store.entries() shows the newest first and
    // ignores pins, unlike list_history.
    EXPECT_EQ(store.entries(), (Texts{"drop", "keep"}));
    EXPECT_TRUE(call("clear_history", R"({"includePinned":false})").resolved_with("null"));
    EXPECT_EQ(store.entries(), (Texts{"keep"}));
    EXPECT_TRUE(call("clear_history", R"({"includePinned":true})").resolved_with("null"));
    EXPECT_TRUE(store.entries().empty());
}

}  // namespace
}  // namespace qm
