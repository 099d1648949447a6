// Back-end events reach the page's listeners on the page's thread, in emission order, with their
// JSON payloads intact; nothing reaches a page that does not listen.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/web/event_listeners.hpp"
#include "support/scoped_runtime.hpp"
#include "support/shell_harness.hpp"

namespace qm {
namespace {

// A payload whose arrays and objects nest `depth` deep ({"a": and [ in turn) around `inner`.
std::string nested(std::size_t depth, const std::string& inner = "0") {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += level % 2 == 0 ? "{\"a\":" : "[";
    }
    text += inner;
    for (std::size_t level = depth; level-- > 0;) {
        text += level % 2 == 0 ? "}" : "]";
    }
    return text;
}

constexpr const char* listen_script =
    "window.got = [];"
    "const bridge = window.__QUILLMARCH__;"
    "const handler = bridge.transformCallback(e => window.got.push(e));"
    "window.tickId = await bridge.invoke('plugin:event|listen',"
    "  {event: 'tick', target: {kind: 'Any'}, handler});"
    "return window.tickId;";

class EventsTest : public ::testing::Test {
  protected:
    bool wait_for_count(int count) {
        return test::ShellHarness::pump_until(
            [&] { return shell_.eval("return window.got.length") == std::to_string(count); });
    }

    test::ScopedRuntime runtime_;
    test::ShellHarness shell_{runtime_.runtime()};
};

TEST_F(EventsTest, EventsFromSeveralThreadsArriveInEmissionOrder) {
    shell_.run([&] {
        auto& app = shell_.app();
        app.handle().emit("tick", R"({"early":true})");  // no listener yet: dropped
        ASSERT_EQ(shell_.eval(listen_script), "1");
        constexpr int threads = 4;
        constexpr int per_thread = 50;
        std::vector<std::jthread> emitters;
        for (int t = 0; t < threads; ++t) {
            emitters.emplace_back([&app, t] {
                for (int n = 0; n < per_thread; ++n) {
                    app.handle().emit("tick", "{\"thread\":" + std::to_string(t) +
                                                  ",\"n\":" + std::to_string(n) + "}");
                }
            });
        }
        emitters.clear();
        app.handle().emit("other", "null");  // nobody listens to it
        ASSERT_TRUE(wait_for_count(threads * per_thread));
        // Each thread's events in its order, every one once, none of the early or other ones.
        EXPECT_EQ(
            shell_.eval("const last = {};"
                        "for (const e of window.got) {"
                        "  if (e.event !== 'tick' || e.id !== window.tickId) return 'bad ' + "
                        "JSON.stringify(e);"
                        "  if ((last[e.payload.thread] ?? -1) + 1 !== e.payload.n) return 'order';"
                        "  last[e.payload.thread] = e.payload.n;"
                        "}"
                        "return Object.values(last);"),
            "[49,49,49,49]");
    });
}

// A broken payload is a fault of the back end: dropped, with one line on standard error that names
// the event.
TEST_F(EventsTest, PayloadTextArrivesIntactAndBrokenPayloadsAreDroppedAndReported) {
    std::string reported;
    shell_.run([&] {
        ASSERT_EQ(shell_.eval(listen_script), "1");
        auto& app = shell_.app();
        testing::internal::CaptureStderr();
        std::jthread([&app] {
            app.handle().emit("tick", "1); window.injected = true; (");
            app.handle().emit("tick",
                              "{\"text\":\"a\xE2\x80\xA8"
                              "b\xE2\x80\xA9"
                              "c\xFF"
                              "d</script>\"}");
            app.handle().emit("tick", "null");
        }).join();
        ASSERT_TRUE(wait_for_count(2));
        reported = testing::internal::GetCapturedStderr();
        EXPECT_EQ(shell_.eval("return window.got[0].payload.text === "
                              "'a\\u2028b\\u2029c\\uFFFDd</script>'"),
                  "true");
        EXPECT_EQ(shell_.eval("return window.got[1].payload"), "null");
        EXPECT_EQ(shell_.eval("return window.injected === undefined"), "true");
    });
    EXPECT_NE(reported.find("Quillmarch: the event \"tick\" was not delivered: its payload "
                            "failed the strict check\n"),
              std::string::npos)
        << reported;
}

// A payload nested as deep as the back end may send arrives whole in the page; one nested deeper,
// which the page's engine might not parse, is dropped and reported as a broken one is.
TEST_F(EventsTest, PayloadsNestedToTheLimitArriveAndDeeperOnesAreReported) {
    std::string reported;
    shell_.run([&] {
        ASSERT_EQ(shell_.eval(listen_script), "1");
        auto& app = shell_.app();
        testing::internal::CaptureStderr();
        app.handle().emit("tick", nested(shell::max_payload_depth + 1));
        app.handle().emit("tick", nested(shell::max_payload_depth, "\"innermost\""));
        ASSERT_TRUE(wait_for_count(1));
        reported = testing::internal::GetCapturedStderr();
        EXPECT_EQ(shell_.eval("let value = window.got[0].payload, depth = 0;"
                              "for (; typeof value === 'object'; ++depth) {"
                              "  value = Array.isArray(value) ? value[0] : value.a;"
                              "}"
                              "return [depth, value];"),
                  "[" + std::to_string(shell::max_payload_depth) + ",\"innermost\"]");
    });
    const std::string line =
        "Quillmarch: the event \"tick\" was not delivered: its payload failed the strict check\n";
    const auto first = reported.find(line);
    EXPECT_NE(first, std::string::npos) << reported;
    EXPECT_EQ(reported.find(line, first + 1), std::string::npos) << reported;
}

TEST_F(EventsTest, UnlistenEndsDeliveryAndBadSubscriptionsAreRefused) {
    shell_.run([&] {
        ASSERT_EQ(shell_.eval(listen_script), "1");
        // A listener to "tock" shows how far delivery has come: events arrive in emission order.
        ASSERT_EQ(shell_.eval("window.tocks = 0;"
                              "const bridge = window.__QUILLMARCH__;"
                              "return await bridge.invoke('plugin:event|listen', {event: 'tock',"
                              "  target: {kind: 'Any'},"
                              "  handler: bridge.transformCallback(() => window.tocks++)});"),
                  "2");
        EXPECT_EQ(shell_.eval("return await window.__QUILLMARCH__.invoke('plugin:event|unlisten',"
                              " {event: 'tick', eventId: window.tickId})"),
                  "null");
        shell_.app().handle().emit("tick", "1");
        shell_.app().handle().emit("tock", "null");
        ASSERT_TRUE(test::ShellHarness::pump_until(
            [&] { return shell_.eval("return window.tocks") == "1"; }));
        EXPECT_EQ(shell_.eval("return window.got.length"), "0");

        const auto refusal = [&](const std::string& command, const std::string& args) {
            return shell_.eval("try { await window.__QUILLMARCH__.invoke('" + command + "', " +
                               args + "); return 'accepted'; } catch (e) { return e; }");
        };
        EXPECT_EQ(refusal("plugin:event|listen", "{handler: 1}"),
                  "\"invalid args `event` for command `listen`: command listen missing required "
                  "key event\"");
        EXPECT_EQ(refusal("plugin:event|listen", "{event: 'a b', handler: 1}").substr(0, 45),
                  "\"invalid args `event` for command `listen`: E");
        EXPECT_EQ(refusal("plugin:event|listen", "{event: 'x', handler: 'h'}").substr(0, 46),
                  "\"invalid args `handler` for command `listen`: ");
        EXPECT_EQ(refusal("plugin:event|unlisten", "{event: 'x'}"),
                  "\"invalid args `eventId` for command `unlisten`: command unlisten missing "
                  "required key eventId\"");
    });
}

// The page's callback ids count up from 1 and stay exact JavaScript integers; a handler outside
// that range is no callback of the page's and is refused before it is kept. A number written with a
// fraction or an exponent is no integer at all, whatever its size.
TEST(EventListenersTest, HandlerIdsOutsideThePagesRangeAreRefused) {
    struct Case {
        const char* handler;
        const char* refusal;  // none: kept
    };
    const std::string range = "expected a callback id from 1 to 9007199254740991";
    const Case cases[] = {
        {"1", nullptr},
        {"9007199254740991", nullptr},
        {"0", "invalid value: integer `0`, "},
        {"-1", "invalid value: integer `-1`, "},
        {"9007199254740992", "invalid value: integer `9007199254740992`, "},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, "},
        {"18446744073709551616", "invalid value: integer `18446744073709551616`, "},
        {"1.0", "invalid type: floating point `1.0`, "},
        {"1e400", "invalid type: floating point `1e400`, "},
        {"\"1\"", "invalid type: string \"1\", "},
        {"null", "invalid type: null, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handler);
        shell::EventListeners listeners;
        const std::string arguments =
            std::string(R"({"event":"history-changed","handler":)") + c.handler + "}";
        const auto answer = listeners.listen(arguments);
        const auto kept = listeners.listeners_of("history-changed");
        if (c.refusal == nullptr) {
            EXPECT_EQ(answer, "1");
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(std::to_string(kept[0].handler), c.handler);
        } else {
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(
                (answer ? "kept " + *answer : answer.error()),
                "invalid args `handler` for command `listen`: " + std::string(c.refusal) + range);
        }
    }
}

// The payload is the back end's own JSON text: spliced into the script as written once the strict
// reader has found it to be one JSON value and nothing else, never parsed and written again.
TEST(EventDeliveryTest, PayloadIsSplicedAsWrittenOrTheEventIsDropped) {
    const std::vector<shell::EventListeners::Listener> to{{3, 7}, {4, 9007199254740991}};
    const std::string call =
        R"(window.__QUILLMARCH__.__deliver("tick",[[7,3],[9007199254740991,4]],)";
    struct Case {
        std::string payload;
        std::optional<std::string> spliced;  // none: dropped
    };
    const std::vector<Case> cases{
        {"null", "null"},
        {R"( {"b": [1, 2.50], "a":"\u00e9", "a":0} )",
         R"( {"b": [1, 2.50], "a":"\u00e9", "a":0} )"},
        {"[1e400]", "[1e400]"},
        {R"({"code":"not_found","message":"History item no longer exists"})",
         R"({"code":"not_found","message":"History item no longer exists"})"},
        // U+2028 and U+2029 escaped for script source, an en dash left as it is.
        {"\"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c\xE2\x80\x93\"",
         "\"a\\u2028b\\u2029c\xE2\x80\x93\""},
        {"[\"\xE2\x80\xA9\xE2\x80\xA8\"]", "[\"\\u2029\\u2028\"]"},
        {"\"c\xFF\"", "\"c\xEF\xBF\xBD\""},
        {"1); window.injected = true; (", std::nullopt},
        {"", std::nullopt},
        {"{} {}", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt},
        {std::string("{}\0", 3), std::nullopt},
        {"{'a':1}", std::nullopt},
        {"[1,]", std::nullopt},
        {"NaN", std::nullopt},
        {"1 // note", std::nullopt},
        // An object literal takes a member named __proto__ for its prototype (and refuses two).
        {R"({"a":[{"__proto__":{"polluted":true}}]})", std::nullopt},
        {R"({"\u005f_proto__":{},"__proto__" :null})", std::nullopt},
        // Even one that a later member of the same name replaces.
        {R"({"a":{"__proto__":1},"a":2})", std::nullopt},
        {R"({"a":"__proto__","__proto__ ":["__proto__"]})",
         R"({"a":"__proto__","__proto__ ":["__proto__"]})"},
        // Nested as deep as the page's engine is sure to parse, and no deeper; brackets and braces
        // in strings are no nesting.
        {nested(shell::max_payload_depth, R"("\"[{[{")"),
         nested(shell::max_payload_depth, R"("\"[{[{")")},
        {nested(shell::max_payload_depth + 1), std::nullopt},
        {"[" + nested(shell::max_payload_depth) + "]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto script = shell::event_delivery_script("tick", to, c.payload);
        EXPECT_EQ(script, c.spliced ? std::optional(call + *c.spliced + ")") : std::nullopt);
    }
    EXPECT_EQ(shell::event_delivery_script("a\"b", {}, "1"),
              R"(window.__QUILLMARCH__.__deliver("a\"b",[],1))");
}

// An event id is any whole number the page was given; an unknown one removes nothing.
TEST(EventListenersTest, EventIdsAreWholeNumbers) {
    struct Case {
        const char* event_id;
        const char* refusal;  // none: answered null
        bool removed;
    };
    const Case cases[] = {
        {"1", nullptr, true},
        {"-0", nullptr, false},
        {"18446744073709551615", nullptr, false},
        {"-1", "invalid value: integer `-1`, expected an event id", false},
        {"18446744073709551616",
         "invalid value: integer `18446744073709551616`, expected an event id", false},
        {"1.0", "invalid type: floating point `1.0`, expected an event id", false},
        {"1e400", "invalid type: floating point `1e400`, expected an event id", false},
        {"true", "invalid type: boolean `true`, expected an event id", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event_id);
        shell::EventListeners listeners;
        ASSERT_EQ(listeners.listen(R"({"event":"tick","handler":5})"), "1");
        const auto answer =
            listeners.unlisten(std::string(R"({"event":"tick","eventId":)") + c.event_id + "}");
        if (c.refusal == nullptr) {
            EXPECT_EQ((answer ? *answer : "refused: " + answer.error()), "null");
        } else {
            EXPECT_EQ((answer ? "answered " + *answer : answer.error()),
                      "invalid args `eventId` for command `unlisten`: " + std::string(c.refusal));
        }
        EXPECT_EQ(listeners.listeners_of("tick").size(), c.removed ? 0u : 1u);
    }
}

}  // namespace
}  // namespace qm
