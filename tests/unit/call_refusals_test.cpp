// The one wording of the shell's refusals and of the value decoders, which the bridge, the
// commands and the event subscriptions all answer with: the texts as the page reads them, for
// every kind of value that can stand where another one is expected.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/call_arguments.hpp"
#include "util/json_decoders.hpp"

namespace qm {
namespace {

// The refusal that `decode` gives for the JSON text `value`, or "accepted".
template <class Decode>
std::string refusal(const std::string& value, Decode decode) {
    const auto read = json::read(value);
    if (!read) {
        return "unreadable: " + read.error();
    }
    const auto decoded = decode(*read);
    return decoded ? std::string("accepted") : decoded.error();
}

std::string taken(const json::ObjectText& arguments, const char* key) {
    const auto argument = call_argument(arguments, "edit_text", key, json::decode_string);
    return argument ? "taken " + *argument : argument.error();
}

TEST(CallRefusalsTest, EveryRefusalIsWordedOnce) {
    const auto u32 = [](json::Value v) { return json::decode_u32(v); };
    const auto text = [](json::Value v) { return json::decode_string(v); };
    const auto flag = [](json::Value v) { return json::decode_bool(v); };
    const auto list = [](json::Value v) { return json::decode_string_list(v); };
    const auto from_3_to_7 = [](json::Value v) { return json::decode_unsigned(v, 3, 7, "a day"); };
    struct Case {
        std::string produced;
        std::string expected;
    };
    const std::vector<Case> cases{
        // The shell's texts around a call.
        {command_not_found_text("list_history "), "Command list_history  not found"},
        {invalid_args_text("edit_text", "id", "bad"),
         "invalid args `id` for command `edit_text`: bad"},
        {missing_key_text("set_pinned", "pinned"),
         "invalid args `pinned` for command `set_pinned`: command set_pinned missing required key "
         "pinned"},
        {state_not_managed_text("get_settings", "history"),
         "state not managed for field `history` on command `get_settings`"},
        // Taking an argument: from arguments that are no JSON, no object, or lack the key.
        {taken(R"({"id":"a"})", "id"), "taken a"},
        {taken(R"({"id":"a"} x)", "id"),
         "invalid args `id` for command `edit_text`: trailing characters at line 1 column 12"},
        {taken(R"(["id"])", "id"),
         "invalid args `id` for command `edit_text`: command edit_text missing required key id"},
        {taken(R"({"ID":"a"})", "id"),
         "invalid args `id` for command `edit_text`: command edit_text missing required key id"},
        {taken(R"({"id":7})", "id"),
         "invalid args `id` for command `edit_text`: invalid type: integer `7`, expected a string"},
        // Every kind of value where another is expected.
        {refusal("null", flag), "invalid type: null, expected a boolean"},
        {refusal("1", flag), "invalid type: integer `1`, expected a boolean"},
        {refusal(R"("a\"b\n\u0001")", flag),
         "invalid type: string \"a\\\"b\\n\\u{1}\", expected a boolean"},
        {refusal("[]", text), "invalid type: sequence, expected a string"},
        {refusal("{}", text), "invalid type: map, expected a string"},
        {refusal("false", text), "invalid type: boolean `false`, expected a string"},
        {refusal("-12", text), "invalid type: integer `-12`, expected a string"},
        {refusal("18446744073709551616", text),
         "invalid type: integer `18446744073709551616`, expected a string"},
        {refusal(R"({"a":1})", list), "invalid type: map, expected a sequence"},
        {refusal(R"(["a",[]])", list), "invalid type: sequence, expected a string"},
        // Numbers with a fraction or an exponent are floating point, whatever their size.
        {refusal("0.5", u32), "invalid type: floating point `0.5`, expected u32"},
        {refusal("500.0", u32), "invalid type: floating point `500.0`, expected u32"},
        {refusal("5e-1", u32), "invalid type: floating point `0.5`, expected u32"},
        {refusal("1e400", u32), "invalid type: floating point `1e400`, expected u32"},
        {refusal("-1E+400", flag), "invalid type: floating point `-1E+400`, expected a boolean"},
        {refusal("1e400", list), "invalid type: floating point `1e400`, expected a sequence"},
        // Integers outside the range are invalid values.
        {refusal("-1", u32), "invalid value: integer `-1`, expected u32"},
        {refusal("4294967296", u32), "invalid value: integer `4294967296`, expected u32"},
        {refusal("-99999999999999999999", u32),
         "invalid value: integer `-99999999999999999999`, expected u32"},
        {refusal("2", from_3_to_7), "invalid value: integer `2`, expected a day"},
        {refusal("8", from_3_to_7), "invalid value: integer `8`, expected a day"},
        {refusal("7.0", from_3_to_7), "invalid type: floating point `7.0`, expected a day"},
        // And what passes.
        {refusal("4294967295", u32), "accepted"},
        {refusal("-0", u32), "accepted"},
        {refusal("3", from_3_to_7), "accepted"},
        {refusal("[]", list), "accepted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.produced, c.expected);
    }
}

TEST(CallRefusalsTest, DecodersGiveTheValuesAsWritten) {
    EXPECT_EQ(json::decode_u32(*json::read("4294967295")), 4294967295u);
    EXPECT_EQ(json::decode_u32(*json::read("-0")), 0u);
    EXPECT_EQ(json::decode_unsigned(*json::read("18446744073709551615"), 0, UINT64_MAX, "x"),
              UINT64_MAX);
    EXPECT_EQ(json::decode_bool(*json::read("false")), false);
    EXPECT_EQ(json::decode_string(*json::read(R"("a\u0000\u00e9")")),
              std::string("a\0\xC3\xA9", 4));
    EXPECT_EQ(json::decode_string_list(*json::read(R"(["x","",  "y"])")),
              (std::vector<std::string>{"x", "", "y"}));
}

}  // namespace
}  // namespace qm
