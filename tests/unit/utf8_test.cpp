#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "util/json_text.hpp"

namespace qm {
namespace {

TEST(Utf8Test, ValidityAndLossyRepair) {
    struct Case {
        std::string input;
        bool valid;
        std::string repaired;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain ascii", true, "plain ascii"},
        {"\xE2\x80\x93 dash", true, "\xE2\x80\x93 dash"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"\xC0\xAF", false, fffd + fffd},                        // overlong
        {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE2\x80", false, fffd},                               // truncated at the end
        {"\xE2\x80x", false, fffd + "x"},                        // truncated in the middle
        {"\x80\x80", false, fffd + fffd},                        // stray continuation bytes
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.input), c.valid) << c.input;
        EXPECT_EQ(utf8::lossy(c.input), c.repaired) << c.input;
        EXPECT_TRUE(utf8::is_valid(utf8::lossy(c.input)));
    }
}

TEST(JsonTextTest, NumbersAndLongStrings) {
    std::string out;
    json::append_int(out, -9223372036854775807LL - 1);
    out.push_back(',');
    json::append_uint(out, 4294967295u);
    EXPECT_EQ(out, "-9223372036854775808,4294967295");

    // Long runs with escapes and multi-byte characters at the edges of the fast path.
    std::string text(1000, 'x');
    text += "\xC3\xA9\"";
    EXPECT_EQ(json::quote(text), "\"" + std::string(1000, 'x') + "\xC3\xA9\\\"\"");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A byte-at-a-time reference for the escaping rules.
std::string reference_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

TEST(JsonTextTest, EscapesAreFoundAtEveryOffsetOfTheWordAtATimeScan) {
    for (const std::string special : {"\n", "\"", "\\", "\x01", "\x1f", "\xC3\xA9"}) {
        for (std::size_t offset = 0; offset < 20; ++offset) {
            std::string text(24, 'a');
            text.replace(offset, 1, special);
            EXPECT_EQ(json::quote(text), reference_quote(text)) << offset;
        }
    }
    // Bytes just around the thresholds never need an escape.
    const std::string plain = " !#$%&[]^_`{|}~\x7f 0123456789";
    EXPECT_EQ(json::quote(plain), "\"" + plain + "\"");
}

}  // namespace
}  // namespace qm
