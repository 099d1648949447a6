/*
 * Drives dispatch_command the way a web view does, with a command name, argument text, a calling
 * window and a responder, and checks what the responder receives. A name that matches no command
 * leaves the call untouched and returns false; any other call is taken over and ends in a result,
 * a refusal text, an error object or a dropped responder. The tests follow the order in which a
 * command obtains its inputs, arguments before registered states, and compare store, clipboard and
 * window before and after to show that a refused command did nothing.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/block_on.hpp"
#include "store/listing.hpp"
#include "store/text_capture.hpp"
#include "support/command_fixture.hpp"
#include "support/thread_waits.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::Answer;

// Adds nothing to the fixture; it only gives the suite its name. From the fixture, send returns
// the slot at once, so a test can look at it while the command is pending, while call returns the
// finished answer.
class DispatcherTest : public test::CommandFixture {};

TEST_F(DispatcherTest, NamesThatAreNotExactlyACommandAreLeftUntouched) {
    // The name with a trailing NUL is built with an explicit length of 13, twelve letters and the
    // NUL. Without the length the string would end at the NUL and be the real command name.
    const std::vector<std::string> names{"List_history",
                                         "list_history ",
                                         " list_history",
                                         "list_histor",
                                         "list_historyx",
                                         "LIST_HISTORY",
                                         "",
                                         std::string("list_history\0", 13),
                                         "plugin:event|listen"};
    for (const std::string& name : names) {
        SCOPED_TRACE("name \"" + name + "\"");
        auto slot = std::make_shared<test::AnswerSlot>();
        CommandCall call{name, R"({"ids":[]})", main,
                         std::make_unique<test::RecordingResponder>(slot)};
        // False means the name is not a command of this dispatcher. The caller still owns the call
        // and may pass it on, so every field has to be as it was, the responder included.
        EXPECT_FALSE(dispatch_command(app, call));
        EXPECT_EQ(call.name, name);
        EXPECT_EQ(call.arguments, R"({"ids":[]})");
        EXPECT_EQ(call.window, main);
        EXPECT_NE(call.responder, nullptr);
        // Dropping the responder completes the slot, so the wait below can use a zero timeout. An
        // answer count of 0 then proves that nothing replied before the drop.
        call.responder.reset();
        const auto answer = slot->wait(0ms);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->answers, 0) << "a command ran for it";
    }
}

TEST_F(DispatcherTest, EverySixteenNamesAnswersExactlyOnce) {
    ASSERT_TRUE(rt::block_on(insert_text(history(), "kept")));
    const std::string id = store.id_of("kept");
    const std::string settings = Settings{}.to_json();
    // at_once marks the commands that answer inside the dispatch call itself; the others run as
    // tasks on the runtime.
    struct Case {
        std::string name;
        std::string arguments;
        bool at_once;
    };
    // The cases run in order against one store. Those that name the row's id come before
    // delete_history and clear_history, which remove it.
    const std::vector<Case> cases{
        {"list_history", "{}", false},
        {"capture_text", R"({"text":"new"})", false},
        {"edit_text", R"({"id":")" + id + R"(","text":"edited"})", false},
        {"set_pinned", R"({"id":")" + id + R"(","pinned":true})", false},
        {"stage_selection", R"({"ids":[")" + id + R"("]})", false},
        {"paste_entries", R"({"ids":[")" + id + R"("]})", false},
        {"delete_history", R"({"ids":[")" + id + R"("]})", false},
        {"clear_history", R"({"includePinned":true})", false},
        {"get_settings", "{}", false},
        {"set_settings", R"({"settings":)" + settings + "}", false},
        {"get_retention", "{}", false},
        {"set_retention", R"({"retention":{"maxItems":500,"maxAgeDays":30}})", false},
        {"hide_window", "{}", true},
        {"retry_capture", "{}", true},
        {"get_capture_status", "{}", true},
        {"quit_app", "{}", true},
    };
    // retry_capture and get_capture_status need the registered monitor state and would be refused
    // without it.
    start_monitor(10s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto slot = send(c.name, c.arguments);
        // Only the four immediate commands are checked here. A task may also happen to finish this
        // early, so the opposite cannot be asserted for the other twelve.
        if (c.at_once) {
            EXPECT_TRUE(slot->done()) << "not answered before the dispatcher returned";
        }
        const auto answer = slot->wait();
        ASSERT_TRUE(answer);
        // The count catches a command that replies twice, which the kind alone would not show.
        EXPECT_EQ(answer->answers, 1) << *answer;
        EXPECT_EQ(answer->kind, Answer::Kind::resolved) << *answer;
    }
}

TEST_F(DispatcherTest, TaskCommandsAreHandledBeforeTheyRun) {
    ASSERT_TRUE(rt::block_on(insert_text(history(), "one")));
    const std::string id = store.id_of("one");
    // Declared outside the block because the answer is awaited only after the block has ended and
    // released the write lock. Waiting inside it would leave the staging stuck behind the lock
    // this test holds.
    std::shared_ptr<test::AnswerSlot> slot;
    {
        // A staging waits for the write lock, so it cannot have answered when dispatch returns.
        const auto held = rt::block_on(clipboard.write_lock->async_lock());
        slot = send("stage_selection", R"({"ids":[")" + id + R"("]})");
        // Two contenders are the lock held here and the staging task. Waiting for both makes sure
        // the task has started and is blocked before the slot is checked; otherwise an unanswered
        // slot might only mean that the task had not begun.
        EXPECT_TRUE(test::wait_for_contenders(*clipboard.write_lock, 2));  // the staging queues
        EXPECT_FALSE(slot->done());
    }
    const auto answer = slot->wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->resolved_with("null")) << *answer;
    EXPECT_EQ(board().text(), "one");
}

// The shell's refusals of undecodable or missing arguments: the command's body never runs.
TEST_F(DispatcherTest, RefusesArgumentsThatCannotBeTakenWithoutTouchingTheStore) {
    ASSERT_TRUE(rt::block_on(insert_text(history(), "first")));
    ASSERT_TRUE(rt::block_on(insert_text(history(), "second")));
    const std::string id = store.id_of("first");
    board().set_text("before");
    // Taken after the rows are in place, so one comparison at the end covers every case in the
    // table.
    const std::string before = store_snapshot();
    // Holds every settings field except windowWidth. Each case puts its own windowWidth in front,
    // so the unknown key, the repeated key or the wrong type is the only thing to refuse.
    const std::string ok_settings =
        R"("captureImages":true,"pasteSeparator":"-","windowHeight":700,"stageSelection":true,"showShortcutBar":true)";

    struct Case {
        std::string label;
        std::string name;
        std::string arguments;
        std::string refusal;
    };
    // Keys are taken in the command's own order and the first failure is reported: edit_text with
    // only a numeric text complains about the absent id, not about the number. Columns count from
    // 1: the object {"text":"a"} is 12 bytes long, so the NUL after it is reported at column 13.
    // Arguments that are an array rather than an object count as having no keys, which gives the
    // missing key message.
    const std::vector<Case> cases{
        {"missing boolean", "set_pinned", R"({"id":")" + id + R"("})",
         "invalid args `pinned` for command `set_pinned`: command set_pinned missing required "
         "key pinned"},
        {"boolean as string", "set_pinned", R"({"id":")" + id + R"(","pinned":"true"})",
         "invalid args `pinned` for command `set_pinned`: invalid type: string \"true\", "
         "expected a boolean"},
        {"boolean as number", "clear_history", R"({"includePinned":1})",
         "invalid args `includePinned` for command `clear_history`: invalid type: integer `1`, "
         "expected a boolean"},
        {"first missing key is reported", "edit_text", R"({"text":5})",
         "invalid args `id` for command `edit_text`: command edit_text missing required key id"},
        {"keys taken in order", "edit_text", R"({"id":7,"text":5})",
         "invalid args `id` for command `edit_text`: invalid type: integer `7`, expected a "
         "string"},
        {"second key missing", "edit_text", R"({"id":")" + id + R"("})",
         "invalid args `text` for command `edit_text`: command edit_text missing required key "
         "text"},
        {"text as float", "capture_text", R"({"text":1.5})",
         "invalid args `text` for command `capture_text`: invalid type: floating point `1.5`, "
         "expected a string"},
        {"text null", "capture_text", R"({"text":null})",
         "invalid args `text` for command `capture_text`: invalid type: null, expected a string"},
        {"byte order mark", "capture_text",
         "\xEF\xBB\xBF"
         R"({"text":"a"})",
         "invalid args `text` for command `capture_text`: expected value at line 1 column 1"},
        {"bytes after the object", "capture_text",
         std::string(R"({"text":"a"})") + '\0' + R"({"text":"b"})" + "\xFF",
         "invalid args `text` for command `capture_text`: trailing characters at line 1 column "
         "13"},
        {"number beyond a double", "capture_text", R"({"text":1e400})",
         "invalid args `text` for command `capture_text`: invalid type: floating point `1e400`, "
         "expected a string"},
        {"key differs in case", "capture_text", R"({"Text":"x"})",
         "invalid args `text` for command `capture_text`: command capture_text missing required "
         "key text"},
        {"ids not an array", "delete_history", R"({"ids":")" + id + R"("})",
         "invalid args `ids` for command `delete_history`: invalid type: string \"" + id +
             "\", expected a sequence"},
        {"ids of mixed types", "delete_history", R"({"ids":[")" + id + R"(",1]})",
         "invalid args `ids` for command `delete_history`: invalid type: integer `1`, expected "
         "a string"},
        {"ids holding an array", "stage_selection", R"({"ids":[[")" + id + R"("]]})",
         "invalid args `ids` for command `stage_selection`: invalid type: sequence, expected a "
         "string"},
        {"ids null", "paste_entries", R"({"ids":null})",
         "invalid args `ids` for command `paste_entries`: invalid type: null, expected a "
         "sequence"},
        {"ids an object", "paste_entries", R"({"ids":{"0":"x"}})",
         "invalid args `ids` for command `paste_entries`: invalid type: map, expected a "
         "sequence"},
        {"arguments not an object", "delete_history", R"([["x"]])",
         "invalid args `ids` for command `delete_history`: command delete_history missing "
         "required key ids"},
        {"settings missing", "set_settings", "{}",
         "invalid args `settings` for command `set_settings`: command set_settings missing "
         "required key settings"},
        {"settings null", "set_settings", R"({"settings":null})",
         "invalid args `settings` for command `set_settings`: invalid type: null, expected "
         "struct Settings"},
        {"settings with unknown key", "set_settings",
         R"({"settings":{"windowWidth":900,"theme":"dark",)" + ok_settings + "}}",
         "invalid args `settings` for command `set_settings`: unknown field `theme`, expected "
         "one of `captureImages`, `pasteSeparator`, `windowWidth`, `windowHeight`, "
         "`stageSelection`, `showShortcutBar`"},
        {"settings with a key twice", "set_settings",
         R"({"settings":{"windowWidth":900,"windowWidth":901,)" + ok_settings + "}}",
         "invalid args `settings` for command `set_settings`: duplicate field `windowWidth`"},
        {"settings number as string", "set_settings",
         R"({"settings":{"windowWidth":"900",)" + ok_settings + "}}",
         "invalid args `settings` for command `set_settings`: invalid type: string \"900\", "
         "expected u32"},
        {"retention incomplete", "set_retention", R"({"retention":{"maxItems":10}})",
         "invalid args `retention` for command `set_retention`: missing field `maxAgeDays`"},
        {"retention negative", "set_retention", R"({"retention":{"maxItems":-1,"maxAgeDays":30}})",
         "invalid args `retention` for command `set_retention`: invalid value: integer `-1`, "
         "expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every refusal still has to answer exactly once, or the calling page would wait forever
        // on its promise.
        const Answer answer = call(c.name, c.arguments);
        EXPECT_TRUE(answer.refused_with(c.refusal)) << answer;
        EXPECT_EQ(answer.answers, 1);
    }
    EXPECT_EQ(store_snapshot(), before);
    EXPECT_EQ(board().text(), "before");
    // The set_text call above plays the part of another program and is not counted as a write, so
    // 0 means that no command wrote to the clipboard.
    EXPECT_EQ(board().writes(), 0);
    // The size is still the starting one, although several refused settings carried a width of
    // 900.
    EXPECT_EQ(frame->size(), (WindowFrame::Size{460, 520}));
    EXPECT_TRUE(main->visible());
    // Window work is queued for the main thread, so an empty queue shows that none is still to
    // come after the checks above.
    EXPECT_EQ(app.queued_main_thread_tasks(), 0U);
}

// A number written with a fraction or an exponent is no integer, whatever its size (1e400 holds no
// value a double can keep): it is refused as an invalid type in every place an argument takes a
// value, inside the settings and retention records too, and nothing is touched.
TEST_F(DispatcherTest, NumbersWithAFractionOrAnExponentAreAnInvalidTypeInEveryPlace) {
    ASSERT_TRUE(rt::block_on(insert_text(history(), "kept")));
    // The quotes are part of this string, so it can be spliced into the argument texts below as a
    // complete JSON value.
    const std::string id = '"' + store.id_of("kept") + '"';
    board().set_text("before");
    const std::string before = store_snapshot();

    // A record's members with the one named set to `number`.
    const auto record = [](std::vector<std::pair<std::string, std::string>> members,
                           const std::string& name, const std::string& number) {
        std::string text = "{";
        for (const auto& [member, value] : members) {
            // The text is longer than the opening brace once a member has been added, and from
            // then on a comma is needed. The number goes in raw, without quotes: naming maxItems
            // with 500.0 gives {"maxItems":500.0,"maxAgeDays":30}.
            text += (text.size() > 1 ? "," : "") + ('"' + member + "\":") +
                    (member == name ? number : value);
        }
        return text + "}";
    };
    // All other members are valid, so the one replaced is the only cause for a refusal.
    const auto settings = [&](const std::string& name, const std::string& number) {
        return record({{"captureImages", "true"},
                       {"pasteSeparator", "\"\""},
                       {"windowWidth", "460"},
                       {"windowHeight", "520"},
                       {"stageSelection", "true"},
                       {"showShortcutBar", "true"}},
                      name, number);
    };
    const auto retention = [&](const std::string& name, const std::string& number) {
        return record({{"maxItems", "500"}, {"maxAgeDays", "30"}}, name, number);
    };

    // The key is the top-level argument that the refusal names, even when the number sits deeper:
    // a bad windowWidth is still reported for `settings`. The expected text describes the type at
    // the exact spot where the number stands.
    struct Place {
        std::string name;
        std::string key;
        std::function<std::string(const std::string&)> arguments;
        std::string expected;
    };
    const auto in = [](std::string before_number, std::string after_number) {
        // Captures by value, because the returned function outlives the two parameters.
        return [=](const std::string& number) { return before_number + number + after_number; };
    };
    // The same argument expects different types at different depths: a number in place of ids
    // wants a sequence, a number inside ids wants a string. Both records are also accepted as
    // arrays in field order, so the fourth settings value is windowHeight and the second retention
    // value is maxAgeDays, each a u32.
    std::vector<Place> places{
        {"capture_text", "text", in(R"({"text":)", "}"), "a string"},
        {"edit_text", "id", in(R"({"text":"x","id":)", "}"), "a string"},
        {"edit_text", "text", in(R"({"id":)" + id + R"(,"text":)", "}"), "a string"},
        {"set_pinned", "id", in(R"({"pinned":true,"id":)", "}"), "a string"},
        {"set_pinned", "pinned", in(R"({"id":)" + id + R"(,"pinned":)", "}"), "a boolean"},
        {"clear_history", "includePinned", in(R"({"includePinned":)", "}"), "a boolean"},
        {"delete_history", "ids", in(R"({"ids":)", "}"), "a sequence"},
        {"delete_history", "ids", in(R"({"ids":[)" + id + ",", "]}"), "a string"},
        {"stage_selection", "ids", in(R"({"ids":[)", "]}"), "a string"},
        {"paste_entries", "ids", in(R"({"ids":[)", "]}"), "a string"},
        {"set_settings", "settings", in(R"({"settings":)", "}"), "struct Settings"},
        {"set_settings", "settings", in(R"({"settings":[true,"",460,)", ",true,true]}"), "u32"},
        {"set_retention", "retention", in(R"({"retention":)", "}"), "struct Retention"},
        {"set_retention", "retention", in(R"({"retention":[500,)", "]}"), "u32"},
    };
    for (const auto& [field, expected] :
         std::vector<std::pair<std::string, std::string>>{{"captureImages", "a boolean"},
                                                          {"pasteSeparator", "a string"},
                                                          {"windowWidth", "u32"},
                                                          {"windowHeight", "u32"},
                                                          {"stageSelection", "a boolean"},
                                                          {"showShortcutBar", "a boolean"}}) {
        // The field name is copied into the closure because the loop variable is gone by the time
        // the function is called. The settings builder is captured by reference and lives until
        // the end of the test.
        places.push_back({"set_settings", "settings",
                          [&, field](const std::string& number) {
                              return R"({"settings":)" + settings(field, number) + "}";
                          },
                          expected});
    }
    for (const std::string field : {"maxItems", "maxAgeDays"}) {
        places.push_back({"set_retention", "retention",
                          [&, field](const std::string& number) {
                              return R"({"retention":)" + retention(field, number) + "}";
                          },
                          "u32"});
    }

    // Each number as written, and as the refusal shows it.
    const std::vector<std::pair<std::string, std::string>> numbers{
        {"500.0", "500.0"},   {"2.5e1", "25.0"},        {"1E2", "100.0"},  {"1e400", "1e400"},
        {"-1e400", "-1e400"}, {"1.5E+999", "1.5E+999"}, {"1e-400", "0.0"},
    };
    for (const auto& place : places) {
        // Each of the 22 places meets each of the 7 numbers, 154 calls in all. Finite values are
        // shown as a double prints them, so 2.5e1 becomes 25.0 although it equals an integer, and
        // 1e-400 underflows to 0.0. Values too large for a double keep their spelling, as 1.5E+999
        // does.
        for (const auto& [number, shown] : numbers) {
            const std::string arguments = place.arguments(number);
            SCOPED_TRACE(place.name + " " + arguments);
            const Answer answer = call(place.name, arguments);
            EXPECT_TRUE(answer.refused_with("invalid args `" + place.key + "` for command `" +
                                            place.name + "`: invalid type: floating point `" +
                                            shown + "`, expected " + place.expected))
                << answer;
        }
    }
    EXPECT_EQ(store_snapshot(), before);
    EXPECT_EQ(board().text(), "before");
    EXPECT_EQ(board().writes(), 0);
    EXPECT_EQ(frame->size(), (WindowFrame::Size{460, 520}));
}

TEST_F(DispatcherTest, ArgumentTextThatIsNotJsonIsRefusedForTheFirstKeyTaken) {
    // The four texts are a cut-off array, a stray letter after the object, nothing at all, and a
    // bad escape. The last is a raw literal, so the parser sees a backslash followed by xff, and
    // \x is not an escape in JSON.
    for (const std::string arguments : {R"({"ids":[)",
                                        R"({"ids":["a"]})"
                                        "x",
                                        "", R"({"ids":["\xff"]})"}) {
        SCOPED_TRACE(arguments);
        const Answer answer = call("delete_history", arguments);
        EXPECT_EQ(answer.kind, Answer::Kind::rejected_text) << answer;
        // Only the start is compared, since the rest is the parser's own wording and differs
        // between the four texts.
        EXPECT_TRUE(answer.text.starts_with("invalid args `ids` for command `delete_history`: "))
            << answer;
        // The JSON library begins its exception messages with this tag, and it must not reach the
        // page.
        EXPECT_EQ(answer.text.find("[json.exception"), std::string::npos) << answer;
    }
    // A command without JSON arguments never looks at them.
    EXPECT_EQ(call("get_retention", "not json").kind, Answer::Kind::resolved);
}

TEST_F(DispatcherTest, DeeplyNestedArgumentsAreRefusedWithoutHarm) {
    // A parser or destructor that recurses once per level could exhaust the stack at 100,000
    // levels, and that would end the whole process instead of failing one call.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_TRUE(call("delete_history", R"({"ids":[)" + deep + "]}")
                    .refused_with("invalid args `ids` for command `delete_history`: invalid "
                                  "type: sequence, expected a string"));
    // The outer array is read as a settings record in field order. Its first value belongs to
    // captureImages, hence the expected boolean.
    EXPECT_TRUE(call("set_settings", R"({"settings":)" + deep + "}")
                    .refused_with("invalid args `settings` for command `set_settings`: invalid "
                                  "type: sequence, expected a boolean"));
    // The deep value sits under a key that the command does not use, so it answers normally, with
    // the default retention.
    EXPECT_TRUE(call("get_retention", R"({"skip":)" + deep + "}")
                    .resolved_with(R"({"maxItems":500,"maxAgeDays":30})"));
}

TEST_F(DispatcherTest, ExtraKeysArePassedOver) {
    ASSERT_TRUE(rt::block_on(insert_text(history(), "pin me")));
    const std::string id = store.id_of("pin me");
    // The brace inside the string is there to trip a scan that counts brackets without regard to
    // strings. A skipped value must end where its JSON ends.
    EXPECT_TRUE(call("get_settings", R"({"bogus":{"deep":[1,{"x":"}"}]},"n":null})")
                    .resolved_with(Settings{}.to_json()));
    // The id and pinned keys stand between extra ones, so a skip that ends too early or too late
    // would lose them. The unbalanced brackets in the first string are such a trap.
    EXPECT_TRUE(
        call("set_pinned", R"({"extra":"[{","id":")" + id + R"(","pinned":true,"more":[1,2]})")
            .resolved_with("null"));
    // Still one row, so the extra keys did not lead to an insert, and front() below is the row
    // that was pinned.
    EXPECT_EQ(store.entries().size(), 1U);
    auto entries = rt::block_on(list_entries(history()));
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->front().pinned);
}

TEST_F(DispatcherTest, MemberNamesAreDecodedAndTheLastOfARepeatedNameCounts) {
    EXPECT_TRUE(call("capture_text", R"({"t\u0065xt":"escaped name"})").resolved_with("null"));
    // The first value is a number and would be refused if it were used or checked, so success
    // shows that only the last one counts.
    EXPECT_TRUE(call("capture_text", R"({"text":1,"text":"last one"})").resolved_with("null"));
    // Escaped quotes and backslashes inside strings do not end a member early.
    EXPECT_TRUE(
        call("capture_text", R"( { "skip" : "\\\"},\"text\":\"no" , "text" : "a \"b\" \\ c" } )")
            .resolved_with("null"));
    // The newest entry comes first. The list also shows that the word "no", hidden in the skipped
    // string, was never taken as text, and that the stored value is the decoded one, with plain
    // quotes and a single backslash.
    EXPECT_EQ(store.entries(),
              (std::vector<std::string>{"a \"b\" \\ c", "last one", "escaped name"}));
}

TEST_F(DispatcherTest, StatesThatAreNotRegisteredAreRefusedByKey) {
    // Shares the fixture's runtime, so tasks can run, but has no state registered. It does have a
    // window, so paste_entries gets past its check for a calling window and fails on the state.
    test::FakeApplication bare(store.runtime());
    auto window = bare.add_window("main");
    struct Case {
        std::string name;
        std::string arguments;
        std::string key;
    };
    // The arguments are all valid, which leaves the state as the only reason to refuse. Where a
    // command needs more than one state, the key is that of the first it takes: set_settings also
    // needs the window frame but reports history.
    const std::vector<Case> cases{
        {"list_history", "{}", "history"},
        {"capture_text", R"({"text":"x"})", "history"},
        {"clear_history", R"({"includePinned":false})", "history"},
        {"get_settings", "{}", "history"},
        {"set_settings", R"({"settings":)" + Settings{}.to_json() + "}", "history"},
        {"set_retention", R"({"retention":[10,10]})", "history"},
        {"stage_selection", R"({"ids":["x"]})", "history"},
        {"paste_entries", R"({"ids":["x"]})", "history"},
        {"retry_capture", "{}", "monitor"},
        {"get_capture_status", "{}", "monitor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto slot = std::make_shared<test::AnswerSlot>();
        CommandCall call{c.name, c.arguments, window,
                         std::make_unique<test::RecordingResponder>(slot)};
        // True although the command is going to be refused: the name is known, so the dispatcher
        // owns the call and the refusal arrives through the responder.
        ASSERT_TRUE(dispatch_command(bare, call));
        const auto answer = slot->wait();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->refused_with("state not managed for field `" + c.key +
                                         "` on command `" + c.name + "`"))
            << *answer;
    }
    EXPECT_TRUE(bare.log->calls().empty()) << "a command went on after a refused state";
}

TEST_F(DispatcherTest, StatesAreTakenInTheirOrderAfterTheArguments) {
    // Without a window frame, a valid "set_settings" is refused for it and the row stays.
    test::FakeApplication partial(store.runtime());
    // With history present, set_settings gets past its first state and stops at the next one, the
    // frame.
    partial.manage(store.history());
    const std::string before = store_snapshot();
    Settings wanted;
    // Differs from the default width, so a save made before the frame was looked up would show in
    // the snapshot.
    wanted.window_width = 900;
    auto slot = std::make_shared<test::AnswerSlot>();
    CommandCall call{"set_settings", R"({"settings":)" + wanted.to_json() + "}", nullptr,
                     std::make_unique<test::RecordingResponder>(slot)};
    ASSERT_TRUE(dispatch_command(partial, call));
    const auto answer = slot->wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(
        answer->refused_with("state not managed for field `frame` on command `set_settings`"))
        << *answer;
    EXPECT_EQ(store_snapshot(), before);

    // A bad argument is reported before a missing state.
    auto second = std::make_shared<test::AnswerSlot>();
    // Both the argument and the states are absent here, so the message tells which of the two is
    // looked at first.
    CommandCall bad{"set_settings", "{}", nullptr,
                    std::make_unique<test::RecordingResponder>(second)};
    test::FakeApplication bare(store.runtime());
    ASSERT_TRUE(dispatch_command(bare, bad));
    ASSERT_TRUE(second->wait());
    // The slot keeps its answer, so it can be waited on again.
    EXPECT_TRUE(second->wait()->text.starts_with("invalid args `settings`"));
}

TEST_F(DispatcherTest, CommandsCalledFromOutsideAWindowAreRefused) {
    // Both commands act on the window that called them, so a call without one has no target. The
    // ids are there for paste_entries; hide_window passes over them.
    for (const std::string name : {"hide_window", "paste_entries"}) {
        SCOPED_TRACE(name);
        auto slot = std::make_shared<test::AnswerSlot>();
        CommandCall call{name, R"({"ids":["x"]})", nullptr,
                         std::make_unique<test::RecordingResponder>(slot)};
        ASSERT_TRUE(dispatch_command(app, call));
        const auto answer = slot->wait();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->refused_with("invalid args `window` for command `" + name +
                                         "`: the calling web view is not the web view of a "
                                         "window"))
            << *answer;
    }
    // The log records what the application was asked to do; empty means that nothing was hidden or
    // pasted on the way to the refusal.
    EXPECT_TRUE(app.log->calls().empty());
}

TEST_F(DispatcherTest, StoreFailuresAnswerTheErrorObject) {
    ASSERT_TRUE(rt::block_on(insert_text(history(), "one")));
    ASSERT_TRUE(rt::block_on(insert_text(history(), "two")));
    const std::string id = store.id_of("one");
    // A failure inside the command is rejected with a JSON object holding a code and a message,
    // unlike the refusals of arguments and states, which are plain text.
    EXPECT_TRUE(call("edit_text", R"({"id":")" + id + R"(","text":"two"})")
                    .rejected_with_json(
                        R"({"code":"duplicate","message":"That text already exists in history"})"));
    // The same row can still be edited afterwards, so the failed attempt left neither a lock nor
    // an open transaction in the way.
    EXPECT_TRUE(
        call("edit_text", R"({"id":")" + id + R"(","text":"three"})").resolved_with("null"));
    // The edited row stays last: changing the text does not move an entry to the front.
    EXPECT_EQ(store.entries(), (std::vector<std::string>{"two", "three"}));
}

TEST_F(DispatcherTest, CallsInQuickSuccessionAllAnswer) {
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_TRUE(rt::block_on(insert_text(history(), text)));
    }
    // Computed once, since nothing writes to the store from here on and all eight calls must give
    // the same list.
    const std::string expected = entries_to_json(*rt::block_on(list_entries(history())));
    std::vector<std::shared_ptr<test::AnswerSlot>> slots;
    // All calls are sent before any is awaited, so they can overlap. Waiting inside this loop
    // would run them one at a time.
    for (int i = 0; i < 8; ++i) {
        slots.push_back(send("list_history"));
    }
    for (const auto& slot : slots) {
        const auto answer = slot->wait();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->resolved_with(expected)) << *answer;
    }
}

TEST_F(DispatcherTest, ATaskDroppedByAStoppingRuntimeDropsItsResponder) {
    // Stopped before the call is sent, so the command's task never gets to run and is discarded
    // together with the responder it owns.
    store.runtime().shutdown();
    const auto slot = send("list_history");
    const auto answer = slot->wait();
    ASSERT_TRUE(answer);
    // The caller learns of the loss because destroying the responder completes the slot. A
    // responder that leaked would leave the wait to run into its timeout.
    EXPECT_EQ(answer->kind, Answer::Kind::dropped);
    EXPECT_EQ(answer->answers, 0);
}

}  // namespace
}  // namespace qm
