/*
 * Pins down how settings and retention values are decoded from JSON text. Both decoders accept an
 * object with its keys in any order or an array in field order, and give back either the value or
 * a message. Two parameterized suites feed refused texts to one decoder each and compare the full
 * message, while malformed texts are checked more loosely. Decoding checks shape and type,
 * including that numbers fit in 32 unsigned bits, but leaves the narrower limits to the code that
 * saves.
 */
#include "store/settings_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// In a raw literal \n stays a backslash and an n, which JSON then decodes to a line break. The
// expected value "--\n" in the tests is an ordinary literal and already holds that line break.
const std::string full_settings =
    R"({"captureImages":false,"pasteSeparator":"--\n","windowWidth":800,"windowHeight":600,)"
    R"("stageSelection":false,"showShortcutBar":true})";

TEST(SettingsJsonTest, DecodesObjectInAnyOrderAndArrayForm) {
    const Settings expected{false, "--\n", 800, 600, false, true};
    EXPECT_EQ(decode_settings_text(full_settings), expected);

    const std::string reordered =
        R"({"showShortcutBar":true,"windowHeight":600,"stageSelection":false,)"
        R"("pasteSeparator":"--\n","windowWidth":800,"captureImages":false})";
    EXPECT_EQ(decode_settings_text(reordered), expected);
    // The array form has no names, so position decides: captureImages, pasteSeparator,
    // windowWidth, windowHeight, stageSelection, showShortcutBar. Reordering the fields would
    // change what such a text means.
    EXPECT_EQ(decode_settings_text(R"([false,"--\n",800,600,false,true])"), expected);
}

TEST(SettingsJsonTest, KeepsAnEscapedNulAndValuesOutsideTheSavedRanges) {
    // The range checks belong to saving, not to decoding.
    auto decoded = decode_settings_text(
        R"({"captureImages":true,"pasteSeparator":"a\u0000b","windowWidth":0,)"
        R"("windowHeight":4294967295,"stageSelection":true,"showShortcutBar":false})");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // The length of 3 is needed: built from the literal alone, the string would end at the NUL and
    // hold just "a".
    EXPECT_EQ(decoded->paste_separator, std::string("a\0b", 3));
    EXPECT_EQ(decoded->window_width, 0u);
    // The largest value 32 unsigned bits can hold; one more is refused in the table further down.
    EXPECT_EQ(decoded->window_height, 4294967295u);
}

// One refused text and the exact message expected for it, shared by the settings and retention
// suites. The pointers refer to string literals, which live as long as the program, so copies are
// cheap and stay valid.
struct Refusal {
    const char* text;
    const char* message;
};

// GoogleTest finds this overload through the namespace of Refusal and uses it to show the
// parameter. Without it a failing case would be listed as the raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.text;
}

// Each decoder has its own suite class, because the table of cases is bound to the suite by name.
class SettingsRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(SettingsRefusalTest, RefusesWithTheStandardText) {
    const auto& [text, message] = GetParam();
    auto decoded = decode_settings_text(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), message) << text;
}

// Faults met while reading win over missing fields: {"captureImages":1} lacks five fields but
// reports the wrong type. Missing fields are looked for at the end and named in declaration order,
// so {"windowHeight":1} reports captureImages. A number with a fraction or exponent is floating
// point even when whole: 1e2 is refused and shown as 100.0. Integers out of range keep all their
// digits, also beyond 64 bits, and 1e400, too large for a double, is shown as it was written.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRefusalTest,
    testing::Values(
        Refusal{R"({"captureImages":true,"pasteSeparator":"","windowWidth":460,)"
                R"("windowHeight":520,"showShortcutBar":true})",
                "missing field `stageSelection`"},
        Refusal{R"({"showShortcutBar":true})", "missing field `captureImages`"},
        Refusal{R"({"windowHeight":1})", "missing field `captureImages`"},
        Refusal{R"({"captureImages":true,"other":1})",
                "unknown field `other`, expected one of `captureImages`, `pasteSeparator`, "
                "`windowWidth`, `windowHeight`, `stageSelection`, `showShortcutBar`"},
        Refusal{R"({"CaptureImages":true})",
                "unknown field `CaptureImages`, expected one of `captureImages`, "
                "`pasteSeparator`, `windowWidth`, `windowHeight`, `stageSelection`, "
                "`showShortcutBar`"},
        Refusal{R"({"captureImages":1})", "invalid type: integer `1`, expected a boolean"},
        Refusal{R"({"captureImages":"true"})", "invalid type: string \"true\", expected a boolean"},
        Refusal{R"({"pasteSeparator":null})", "invalid type: null, expected a string"},
        Refusal{R"({"pasteSeparator":["a"]})", "invalid type: sequence, expected a string"},
        Refusal{R"({"windowWidth":500.5})", "invalid type: floating point `500.5`, expected u32"},
        Refusal{R"({"windowWidth":500.0})", "invalid type: floating point `500.0`, expected u32"},
        Refusal{R"({"windowWidth":1e2})", "invalid type: floating point `100.0`, expected u32"},
        Refusal{R"({"windowWidth":"460"})", "invalid type: string \"460\", expected u32"},
        Refusal{R"({"windowWidth":{"a":1}})", "invalid type: map, expected u32"},
        Refusal{R"({"windowWidth":-1})", "invalid value: integer `-1`, expected u32"},
        Refusal{R"({"windowWidth":4294967296})",
                "invalid value: integer `4294967296`, expected u32"},
        Refusal{R"({"windowWidth":18446744073709551616})",
                "invalid value: integer `18446744073709551616`, expected u32"},
        Refusal{R"({"windowWidth":-99999999999999999999})",
                "invalid value: integer `-99999999999999999999`, expected u32"},
        Refusal{R"({"windowWidth":1e400})", "invalid type: floating point `1e400`, expected u32"},
        Refusal{R"({"pasteSeparator":-2E+999})",
                "invalid type: floating point `-2E+999`, expected a string"},
        Refusal{R"([true,"",460,520,true])",
                "invalid length 5, expected struct Settings with 6 elements"},
        Refusal{R"([true,"",460,520,true,true,true])",
                "invalid length 7, expected struct Settings with 6 elements"},
        Refusal{R"([true,"",-5,520,true,true])", "invalid value: integer `-5`, expected u32"},
        Refusal{R"("x")", "invalid type: string \"x\", expected struct Settings"},
        Refusal{R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected struct Settings"},
        Refusal{"null", "invalid type: null, expected struct Settings"},
        Refusal{"12", "invalid type: integer `12`, expected struct Settings"},
        Refusal{"1e400", "invalid type: floating point `1e400`, expected struct Settings"},
        Refusal{R"({"windowWidth":460,"windowWidth":470})", "duplicate field `windowWidth`"}));

// Here the wording is left open. The message must not be empty and must not carry the
// "[json.exception" prefix that the nlohmann library puts on its own exception texts.
TEST(SettingsJsonTest, RefusesMalformedText) {
    for (const char* text : {"", "{", R"({"captureImages":tru})", "{} {}", "[1,]"}) {
        auto decoded = decode_settings_text(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_FALSE(decoded.error().empty());
        EXPECT_EQ(decoded.error().find("[json.exception"), std::string::npos) << decoded.error();
    }
}

// The text is the value and nothing else: a byte order mark before it, or a NUL byte and more
// after it, make an otherwise good text malformed.
TEST(SettingsJsonTest, RefusesBytesAroundTheValue) {
    const std::string bom = "\xEF\xBB\xBF";
    // The length is given because the literal starts with a NUL and would otherwise make an empty
    // string: 1 NUL + 7 letters + 1 byte FF = 9.
    const std::string nul_and_more("\0garbage\xFF", 9);
    const std::string retention = "[500,30]";
    // The lone NUL is built with a count and a character; appending "\0" as a literal would add
    // nothing, and the text would decode normally.
    for (const std::string& text : {bom + full_settings, full_settings + nul_and_more,
                                    full_settings + std::string(1, '\0'), full_settings + "x"}) {
        SCOPED_TRACE(text);
        const auto decoded = decode_settings_text(text);
        EXPECT_FALSE(decoded.has_value());
    }
    // The same rule for the other decoder, where a complete second value after the first is
    // refused too.
    for (const std::string& text : {bom + retention, retention + nul_and_more,
                                    retention + std::string(1, '\0'), retention + " [1,2]"}) {
        SCOPED_TRACE(text);
        const auto decoded = decode_retention_text(text);
        EXPECT_FALSE(decoded.has_value());
    }
}

// The brackets are balanced, so the text is well formed and has to be refused for its type, not
// its syntax. With 200,000 levels, code that made one nested call per level could run out of stack
// before it gave this message.
TEST(SettingsJsonTest, DeeplyNestedValuesAreRefusedWithoutRecursion) {
    std::string text = R"({"windowWidth":)";
    text.append(200'000, '[');
    text.append(200'000, ']');
    text.append("}");
    EXPECT_EQ(decode_settings_text(text).error(), "invalid type: sequence, expected u32");
}

TEST(RetentionJsonTest, DecodesObjectAndArray) {
    // The object lists maxAgeDays first, yet 500 still lands in the first member, since names
    // decide. The parentheses around Retention{500, 30} are needed because the macro would
    // otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(decode_retention_text(R"({"maxAgeDays":30,"maxItems":500})"), (Retention{500, 30}));
    EXPECT_EQ(decode_retention_text("[500, 30]"), (Retention{500, 30}));
    // Zero items and the largest 32-bit age both decode, although the set_retention command
    // refuses zero items.
    EXPECT_EQ(decode_retention_text(R"({"maxItems":0,"maxAgeDays":4294967295})"),
              (Retention{0, 4294967295u}));
}

// Takes the same kind of cases as the settings suite but sends them to the retention decoder.
class RetentionRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(RetentionRefusalTest, RefusesWithTheStandardText) {
    const auto& [text, message] = GetParam();
    auto decoded = decode_retention_text(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), message) << text;
}

// With two fields the unknown-field message reads "expected `maxItems` or `maxAgeDays`", without
// the "one of" used for the longer settings list. An empty object reports maxItems, the first
// field, while an empty array reports its length of 0. In the last case both fields are present,
// so the repeated key alone causes the refusal, and the later value does not replace the earlier
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionRefusalTest,
    testing::Values(
        Refusal{R"({"maxItems":500})", "missing field `maxAgeDays`"},
        Refusal{"{}", "missing field `maxItems`"},
        Refusal{R"({"maxItems":500,"maxAgeDays":30,"x":1})",
                "unknown field `x`, expected `maxItems` or `maxAgeDays`"},
        Refusal{R"({"MaxItems":500})",
                "unknown field `MaxItems`, expected `maxItems` or `maxAgeDays`"},
        Refusal{R"({"maxItems":500.5,"maxAgeDays":30})",
                "invalid type: floating point `500.5`, expected u32"},
        Refusal{R"({"maxItems":-1,"maxAgeDays":30})", "invalid value: integer `-1`, expected u32"},
        Refusal{R"({"maxItems":true,"maxAgeDays":30})",
                "invalid type: boolean `true`, expected u32"},
        Refusal{R"({"maxItems":1e2,"maxAgeDays":30})",
                "invalid type: floating point `100.0`, expected u32"},
        Refusal{R"({"maxItems":500,"maxAgeDays":18446744073709551616})",
                "invalid value: integer `18446744073709551616`, expected u32"},
        Refusal{R"({"maxItems":-1e400,"maxAgeDays":30})",
                "invalid type: floating point `-1e400`, expected u32"},
        Refusal{"[500]", "invalid length 1, expected struct Retention with 2 elements"},
        Refusal{"[]", "invalid length 0, expected struct Retention with 2 elements"},
        Refusal{"[500, 30, 1]", "invalid length 3, expected struct Retention with 2 elements"},
        Refusal{R"("x")", "invalid type: string \"x\", expected struct Retention"},
        Refusal{"false", "invalid type: boolean `false`, expected struct Retention"},
        Refusal{"null", "invalid type: null, expected struct Retention"},
        Refusal{R"({"maxItems":500,"maxAgeDays":30,"maxItems":10})",
                "duplicate field `maxItems`"}));

}  // namespace
}  // namespace qm
