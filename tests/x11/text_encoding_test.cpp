/*
 * Checks both converters against exact bytes: Latin-1 text must convert both ways, and anything
 * else must become question marks.
 */
#include "x11/text_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm::x11 {
namespace {

struct Case {
    const char* name;
    std::string utf8;
    std::string latin1;
};

TEST(X11TextEncoding, ConvertsBetweenUtf8AndLatin1) {
    // The length 8 keeps the NUL and the four bytes after it; without it the string would end at
    // "nul".
    const Case cases[] = {
        {"ascii", "plain ascii", "plain ascii"},
        {"upper half of Latin-1", "caf\xC3\xA9 \xC3\xBF\xC2\xA0", "caf\xE9 \xFF\xA0"},
        {"NUL", std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_to_latin1(c.utf8), c.latin1);
        EXPECT_EQ(latin1_to_utf8(c.latin1), c.utf8);
    }
}

TEST(X11TextEncoding, MarksWhatLatin1CannotHold) {
    // Beyond U+00FF, and ill-formed bytes (a lone continuation, a truncated sequence).
    EXPECT_EQ(utf8_to_latin1("\xE2\x82\xAC 5 \xF0\x9F\x98\x80"), "? 5 ?");
    // A truncated sequence gives one mark, not one per byte: E2 82 becomes a single "?".
    EXPECT_EQ(utf8_to_latin1("a\x80z\xE2\x82"), "a?z?");
}

}  // namespace
}  // namespace qm::x11
