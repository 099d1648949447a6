#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "util/json_text.hpp"

namespace qm {
namespace {

TEST(Utf8Test, ValidityAndLossyRepair) {
    struct Case {
        const char* name;
        std::string input;
        bool valid;
        std::string repaired;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ascii", "plain ascii", true, "plain ascii"},
        {"en dash", "\xE2\x80\x93 dash", true, "\xE2\x80\x93 dash"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"overlong", "\xC0\xAF", false, fffd + fffd},
        {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
        {"truncated at the end", "\xE2\x80", false, fffd},
        {"truncated in the middle", "\xE2\x80x", false, fffd + "x"},
        {"stray continuation bytes", "\x80\x80", false, fffd + fffd},
        {"NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::is_valid(c.input), c.valid);
        EXPECT_EQ(utf8::lossy(c.input), c.repaired);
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
    struct Special {
        const char* name;
        std::string bytes;
    };
    const Special specials[] = {
        {"line feed", "\n"},
        {"quotation mark", "\""},
        {"backslash", "\\"},
        {"U+0001", "\x01"},
        {"U+001F", "\x1f"},
        {"e acute", "\xC3\xA9"},
        // Ill-formed bytes become U+FFFD; the scan must stop for them like for any other
        // byte above 0x7F, or they would be copied through as they are.
        {"byte 0xFF", "\xFF"},
        {"lone continuation byte", "\x80"},
        {"lead byte without its continuation", "\xC3"},
        {"character cut short", "\xE2\x82"},
        {"surrogate", "\xED\xA0\x80"},
    };
    for (const auto& special : specials) {
        SCOPED_TRACE(special.name);
        for (std::size_t offset = 0; offset < 20; ++offset) {
            SCOPED_TRACE(offset);
            std::string text(24, 'a');
            text.replace(offset, 1, special.bytes);
            EXPECT_EQ(json::quote(text), reference_quote(utf8::lossy(text)));
        }
        // After a long plain run, where only the word-at-a-time scan looks at the bytes.
        const std::string after_run = std::string(1000, 'x') + special.bytes + "tail";
        EXPECT_EQ(json::quote(after_run), reference_quote(utf8::lossy(after_run)));
    }
    // Bytes just around the thresholds never need an escape.
    const std::string plain = " !#$%&[]^_`{|}~\x7f 0123456789";
    EXPECT_EQ(json::quote(plain), "\"" + plain + "\"");
}

}  // namespace
}  // namespace qm
