/*
 * Runs the paste, staging and deletion commands by name with JSON arguments and checks what they
 * leave on the pasteboard, in the store, on the window and in the log of calls. A paste writes the
 * content, marks its entries as used, hides the window and then the application, waits, and types
 * the keystroke, all under the clipboard's write lock, whereas staging only writes. Hooks on the
 * hide and on the click look at the state in the middle of a paste. The parameterised part breaks
 * one step at a time and compares what had already taken effect.
 */
#include "commands/paste_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "image/image_codec.hpp"
#include "store/image_capture.hpp"
#include "store/text_capture.hpp"
#include "support/command_fixture.hpp"
#include "support/thread_waits.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using Calls = std::vector<std::string>;

const Calls keystroke{"keys.create", "keys.press Control", "keys.click v", "keys.release Control",
                      "keys.discard"};

// The log of a paste that runs to its end. A failed application hide is logged under the same name
// as a successful one, so this list also serves the case where that hide fails.
Calls paste_calls() {
    Calls calls{"main.hide", "app.hide"};
    calls.insert(calls.end(), keystroke.begin(), keystroke.end());
    return calls;
}

class PasteCommandsTest : public test::CommandFixture {
  protected:
    void SetUp() override {
        CommandFixture::SetUp();
        // The order of insertion matters: the history runs newest first, so it reads three, two,
        // one. That is why asking for one and three gives "three", a blank line, then "one",
        // whatever the order of the ids in the request.
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_TRUE(insert_text(history(), text));
        }
        // Known content by which a test sees that a refused command wrote nothing. It does not
        // count as a write: those tests expect writes() to be 0.
        board().set_text("before");
    }

    std::string ids_of(const std::vector<std::string>& texts) const {
        std::string out = R"({"ids":[)";
        for (const auto& text : texts) {
            // An id that follows the opening bracket gets no comma, any later one does: for the
            // ids A and B the result is {"ids":["A","B"]}.
            out += (out.back() == '[' ? "\"" : ",\"") + store.id_of(text) + "\"";
        }
        return out + "]}";
    }

    bool write_lock_held() const {
        // Taking the lock is the only probe: if that succeeds, nobody held it, and it must be
        // given back at once or the next command would wait for it.
        if (clipboard.write_lock->try_lock()) {
            clipboard.write_lock->unlock();
            return false;
        }
        return true;
    }
};

TEST_F(PasteCommandsTest, StagingWritesTheTextsInHistoryOrderAndNothingElse) {
    EXPECT_TRUE(call("stage_selection", ids_of({"one", "three"})).resolved_with("null"));
    EXPECT_EQ(board().text(), "three\n\none");
    EXPECT_EQ(marked(), 0);
    EXPECT_TRUE(main->visible());
    EXPECT_TRUE(app.log->calls().empty());
    EXPECT_TRUE(app.events->events().empty());
}

TEST_F(PasteCommandsTest, StagingAnImageAmongTextsKeepsThePasteboard) {
    const RgbaImage picture{4, 3, std::vector<std::uint8_t>(4 * 3 * 4, 0x7f)};
    ASSERT_TRUE(insert_image(history(), *encode_png(picture)));
    // The image is looked up by the empty text, which none of the three text entries has.
    const std::string image = store.id_of("");
    const Answer answer =
        call("stage_selection", R"({"ids":[")" + image + R"(",")" + store.id_of("one") + "\"]}");
    EXPECT_TRUE(answer.rejected_with_json(
        R"({"code":"invalid_input","message":"Select one image, or only text, to paste them together."})"))
        << answer;
    EXPECT_EQ(board().text(), "before");
    EXPECT_EQ(board().writes(), 0);
}

TEST_F(PasteCommandsTest, PasteWritesMarksHidesWaitsAndTypesUnderTheWriteLock) {
    // The hook runs inside the command, at the moment of the hide, so it sees the order of the
    // steps that leave no line in the log: the write and the marking.
    main->on_hide([this] {
        // By the hide, the content is written and every entry marked.
        EXPECT_EQ(board().text(), "two\n\none");
        EXPECT_EQ(marked(), 2);
        EXPECT_TRUE(write_lock_held());
    });
    app.keys().on_click([this] { EXPECT_TRUE(write_lock_held()); });
    EXPECT_TRUE(call("paste_entries", ids_of({"one", "two"})).resolved_with("null"));

    EXPECT_EQ(app.log->calls(), paste_calls());
    // The wait lies between the application's hide and the first key. Only a lower bound is
    // checked, so a slow machine cannot fail it.
    EXPECT_GE(app.log->time_of("keys.press Control") - app.log->time_of("app.hide"), 180ms);
    // The lock covers the whole paste but is free again once the command has answered.
    EXPECT_FALSE(write_lock_held());
    EXPECT_FALSE(main->visible());
    EXPECT_TRUE(app.events->events().empty());
}

TEST_F(PasteCommandsTest, AnImageEntryIsPastedAsTheImage) {
    const RgbaImage picture{4, 3, std::vector<std::uint8_t>(4 * 3 * 4, 0x40)};
    ASSERT_TRUE(insert_image(history(), *encode_png(picture)));
    EXPECT_TRUE(
        call("paste_entries", R"({"ids":[")" + store.id_of("") + "\"]}").resolved_with("null"));
    ASSERT_TRUE(board().image());
    EXPECT_EQ(board().image()->pixels, picture.pixels);
    EXPECT_EQ(marked(), 1);
    EXPECT_EQ(app.log->calls(), paste_calls());
}

TEST_F(PasteCommandsTest, AStagingSentDuringAPasteWritesAfterItsKeystroke) {
    // The keystroke goes on once the staging waits for the write lock behind the paste, however
    // long the staging takes to arrive.
    app.keys().on_click(
        [this] { EXPECT_TRUE(test::wait_for_contenders(*clipboard.write_lock, 2)); });
    std::promise<void> hidden;
    main->on_hide([&hidden] { hidden.set_value(); });
    const auto paste = send("paste_entries", ids_of({"one"}));
    // The staging may be sent only now, when the paste is known to hold the write lock. Sent
    // earlier, it could take the lock first, and the paste would then write last.
    ASSERT_EQ(hidden.get_future().wait_for(10s), std::future_status::ready);
    const auto staging = send("stage_selection", ids_of({"three"}));

    const auto staged = staging->wait();
    const auto pasted = paste->wait();
    ASSERT_TRUE(staged && pasted);
    EXPECT_TRUE(pasted->resolved_with("null")) << *pasted;
    EXPECT_TRUE(staged->resolved_with("null")) << *staged;
    // The staging is answered only after the last key event, so the keystroke still found the text
    // of the paste on the pasteboard.
    EXPECT_GT(staged->at, app.log->time_of("keys.release Control"));
    EXPECT_EQ(board().text(), "three");
    // Both commands wrote once, and the staging's text is the one that stays.
    EXPECT_EQ(board().writes(), 2);
}

// What each failing step of a paste leaves behind.
enum class Failing { write, marking, window_hide, event_source, click, application_hide };

// One broken step and the state expected after it. The answer tells how the command ended; the
// pasteboard, the number of marked entries, the window and the calls tell how far it got.
struct PasteFailure {
    std::string label;
    Failing step;
    std::vector<std::string> texts;
    std::string answer;  // the error object, or "null"
    std::string pasteboard;
    std::int64_t marked;
    bool shown;
    Calls calls;
};

const std::string paste_error_json =
    R"({"code":"paste_error","message":"Could not paste. Quillmarch needs an X11 session that )"
    R"(allows synthetic key events."})";

class PasteFailureTest : public PasteCommandsTest,
                         public testing::WithParamInterface<PasteFailure> {
  protected:
    // Sets up the failure before the command is sent. Most steps have a switch on their fake; the
    // marking is real SQL and has to be refused by the database itself.
    void arrange(Failing step) {
        switch (step) {
            case Failing::write:
                board().fail_writes(true);
                break;
            case Failing::marking: {
                const std::string refused = store.id_of("two");
                auto lease = history().pool->acquire();
                // The trigger aborts only the update that marks "two", so "one" can still be
                // marked. SQLite keeps a temporary trigger private to the connection that created
                // it, so the failure occurs only while the command marks through that same pooled
                // connection.
                ASSERT_TRUE(lease->execute_batch(
                    "CREATE TEMP TRIGGER refuse_mark BEFORE UPDATE OF last_used_at ON "
                    "clipboard_items WHEN NEW.id = '" +
                    refused + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
                break;
            }
            case Failing::window_hide:
                main->fail({.hide = true});
                break;
            case Failing::event_source:
                app.keys().fail({.create = true});
                break;
            case Failing::click:
                app.keys().fail({.click = true});
                break;
            case Failing::application_hide:
                app.fail_hide(true);
                break;
        }
    }
};

TEST_P(PasteFailureTest, StopsWhereItHappens) {
    const PasteFailure& c = GetParam();
    arrange(c.step);
    const Answer answer = call("paste_entries", ids_of(c.texts));
    // The text "null" in a case stands for success, as it is what a resolved command answers; any
    // other text is the expected error object.
    if (c.answer == "null") {
        EXPECT_TRUE(answer.resolved_with("null")) << answer;
    } else {
        EXPECT_TRUE(answer.rejected_with_json(c.answer)) << answer;
    }
    EXPECT_EQ(board().text(), c.pasteboard);
    EXPECT_EQ(marked(), c.marked);
    EXPECT_EQ(main->visible(), c.shown);
    EXPECT_EQ(app.log->calls(), c.calls);
    // Whichever step fails, the write lock must be free again, or every later write would wait for
    // it.
    EXPECT_FALSE(write_lock_held());
}

// Completed steps are not undone. A failed write keeps "before" and stops there; a refused mark on
// "two" leaves the new text and the one mark on "one"; a failed window hide leaves both marks and
// a visible window. From the event source on, the window stays hidden although the command reports
// an error. Only the failed application hide is passed over, and the keystroke follows as usual.
INSTANTIATE_TEST_SUITE_P(
    Steps, PasteFailureTest,
    testing::Values(
        PasteFailure{"WriteFails",
                     Failing::write,
                     {"one"},
                     R"({"code":"clipboard_error","message":"Could not write clipboard contents. )"
                     R"(Try again."})",
                     "before",
                     0,
                     true,
                     {}},
        PasteFailure{"MarkingFailsAtTheSecondEntry",
                     Failing::marking,
                     {"one", "two"},
                     R"({"code":"storage_error","message":"Could not update clipboard history"})",
                     "two\n\none",
                     1,
                     true,
                     {}},
        PasteFailure{"WindowHideFails",
                     Failing::window_hide,
                     {"one", "two"},
                     R"({"code":"window_error","message":"Could not hide Quillmarch."})",
                     "two\n\none",
                     2,
                     true,
                     {"main.hide"}},
        PasteFailure{"NoEventSource",
                     Failing::event_source,
                     {"one"},
                     paste_error_json,
                     "one",
                     1,
                     false,
                     {"main.hide", "app.hide", "keys.create failed"}},
        PasteFailure{"ClickFails",
                     Failing::click,
                     {"one"},
                     paste_error_json,
                     "one",
                     1,
                     false,
                     {"main.hide", "app.hide", "keys.create", "keys.press Control",
                      "keys.click v failed", "keys.release Control", "keys.discard"}},
        PasteFailure{"ApplicationHideFailsButThePasteGoesOn",
                     Failing::application_hide,
                     {"one"},
                     "null",
                     "one",
                     1,
                     false,
                     paste_calls()}),
    [](const testing::TestParamInfo<PasteFailure>& info) { return info.param.label; });

TEST_F(PasteCommandsTest, AnEntryDeletedMeanwhileFailsBeforeAnythingIsWritten) {
    // Built before the deletion, because the id is looked up through an entry that must still
    // exist.
    const std::string ids = ids_of({"one"});
    ASSERT_TRUE(call("delete_history", ids).resolved_with("null"));
    EXPECT_TRUE(call("paste_entries", ids)
                    .rejected_with_json(
                        R"({"code":"not_found","message":"History item no longer exists"})"));
    EXPECT_EQ(board().text(), "before");
    // The entries are looked up before the first effect, so a missing one leaves no write, no hide
    // and no key.
    EXPECT_EQ(board().writes(), 0);
    EXPECT_TRUE(main->visible());
    EXPECT_TRUE(app.log->calls().empty());
}

TEST_F(PasteCommandsTest, TooManyIdsAreTheStoresRefusal) {
    std::string ids = R"({"ids":[)";
    // 10,001 copies of one id that exists, so the refusal cannot come from a missing entry. It
    // also shows that repeated ids are not merged into one before the request is judged.
    for (int i = 0; i < 10'001; ++i) {
        ids += (i == 0 ? "\"" : ",\"") + store.id_of("one") + "\"";
    }
    ids += "]}";
    for (const std::string name : {"paste_entries", "stage_selection", "delete_history"}) {
        SCOPED_TRACE(name);
        const Answer answer = call(name, ids);
        EXPECT_EQ(answer.kind, Answer::Kind::rejected_json) << answer;
        EXPECT_TRUE(answer.text.starts_with(R"({"code":"invalid_input")")) << answer;
    }
    // The deletion is refused as a whole: even "one", which the request names, is still there.
    EXPECT_EQ(store.entries().size(), 3U);
    EXPECT_EQ(board().writes(), 0);
    EXPECT_EQ(marked(), 0);
    EXPECT_TRUE(app.log->calls().empty());
}

}  // namespace
}  // namespace qm
