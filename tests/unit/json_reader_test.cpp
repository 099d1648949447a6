// The strict reading of JSON from outside: what RFC 8259 allows passes with its kind, everything
// else is refused with a message that says what and where; numbers, strings and the members of a
// read value come out as written.

#include "util/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "util/json_object_text.hpp"

namespace qm {
namespace {

using json::Kind;

// The kind comes from the grammar alone: 1e400 passes as a number although no double can hold it,
// and an object may repeat a name. The text is compared as written, so escapes stay escaped and
// blanks inside the object stay; only the blanks around the whole value go.
TEST(JsonReaderTest, AcceptsEveryFormOfValueWithItsKind) {
    struct Case {
        std::string text;
        Kind kind;
        std::string value;  // the value's own text, blanks around it left out
    };
    // The raw bytes F4 8F BF BF encode U+10FFFF, the last code point there is; the next test has
    // the one after it refused.
    const std::vector<Case> cases{
        {"null", Kind::null, "null"},
        {"true", Kind::boolean, "true"},
        {" false\n", Kind::boolean, "false"},
        {"0", Kind::number, "0"},
        {"-0.5e-3", Kind::number, "-0.5e-3"},
        {"1e400", Kind::number, "1e400"},
        {"-1E+400", Kind::number, "-1E+400"},
        {R"("")", Kind::string, R"("")"},
        {R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", Kind::string,
         R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")"},
        {"\"\xC3\xA9\xF4\x8F\xBF\xBF\"", Kind::string, "\"\xC3\xA9\xF4\x8F\xBF\xBF\""},
        {"[]", Kind::array, "[]"},
        {" \t\r\n{ \"a\" : [ 1 , { } ] , \"a\":2 } \n", Kind::object,
         R"({ "a" : [ 1 , { } ] , "a":2 })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = json::read(c.text);
        // Fatal, because kind() and text() below need a value that was read. The streamed error()
        // is evaluated only when the check fails, so a good value is never asked for its error.
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->kind(), c.kind);
        EXPECT_EQ(value->text(), c.value);
    }
}

// Texts holding a NUL are built with an explicit length, since a plain literal would end at the
// NUL and leave a valid {}. The ill-formed UTF-8 covers an overlong slash (C0 AF), an encoded
// surrogate (ED A0 80), a code point past U+10FFFF (F4 90 80 80) and a sequence that lacks its
// third byte (E2 82).
TEST(JsonReaderTest, RefusesWhatTheGrammarDoesNotAllowSayingWhereAndWhat) {
    // The message is compared whole, so a change of its wording or of the reported position both
    // fail a case.
    struct Case {
        std::string text;
        std::string message;
    };
    // Lines and columns count from 1. A list, object or number that ends too early is reported one
    // past its last byte: {"a":1 has six bytes and fails at column 7. A string cut off right after
    // a backslash is reported at that backslash, column 2. For a trailing comma the column is that
    // of the closing bracket, 4 in [1,]. A lone surrogate is reported at the backslash of its own
    // escape, a bad hex digit at the first of the four digits.
    const std::vector<Case> cases{
        {"", "EOF while parsing a value at line 1 column 1"},
        {"  ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {std::string("{}\0", 3), "trailing characters at line 1 column 3"},
        {std::string("[1]\0[2]", 7), "trailing characters at line 1 column 4"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"[1]]", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a"})", "expected `:` at line 1 column 5"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"[", "EOF while parsing a value at line 1 column 2"},
        {"[1", "EOF while parsing a list at line 1 column 3"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 7"},
        {"{", "EOF while parsing an object at line 1 column 2"},
        {"01", "trailing characters at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 2"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 3"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 3"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"0x10", "trailing characters at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 4"},
        {"trUe", "expected ident at line 1 column 3"},
        {"True", "expected value at line 1 column 1"},
        {"nulll", "trailing characters at line 1 column 5"},
        {R"("a)", "EOF while parsing a string at line 1 column 3"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {std::string("\"\0\"", 3),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\)", "EOF while parsing a string at line 1 column 2"},
        {R"("\u12G4")", "invalid \\u escape at line 1 column 4"},
        {R"("\u12")", "invalid \\u escape at line 1 column 4"},
        {R"("\ud800")", "lone surrogate in hex escape at line 1 column 2"},
        {R"("\udc00\ud800")", "lone surrogate in hex escape at line 1 column 2"},
        {R"("\ud800\u0041")", "lone surrogate in hex escape at line 1 column 2"},
        {"\"\xFF\"", "invalid UTF-8 in a string at line 1 column 2"},
        {"\"\xC0\xAF\"", "invalid UTF-8 in a string at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
        {"\"abcdefghijklmn\xE2\x82\"", "invalid UTF-8 in a string at line 1 column 16"},
        {"[1,\n  2,\n  x]", "expected value at line 3 column 3"},
        {"\xFF", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = json::read(c.text);
        // Text accepted by mistake is printed as it was read. The check is fatal because error()
        // below has a meaning only for a refused text.
        ASSERT_FALSE(value) << value->text();
        EXPECT_EQ(value.error(), c.message);
    }
}

TEST(JsonReaderTest, NestingIsAsDeepAsTheTextGoesWithoutRecursion) {
    // A reader that called itself for each level would need a million stack frames here and run
    // out of a usual stack.
    const std::size_t depth = 1'000'000;
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    const auto read = json::read(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->text().size(), 2 * depth);
    // One closing bracket less leaves 2 * depth - 1 = 1,999,999 bytes, so the end of the text is
    // reported one past them, at column 2,000,000.
    text.pop_back();
    EXPECT_EQ(json::read(text).error(),
              "EOF while parsing a list at line 1 column " + std::to_string(2 * depth));
}

TEST(JsonReaderTest, NumbersAreToldApartAsTheDecodersNeed) {
    using Form = json::Number::Form;
    // The sign is kept apart from the magnitude, which lets -0 be an integer of magnitude 0 that
    // still differs from 0. Magnitude and floating count only for their own form; elsewhere the 0
    // in the table is a filler.
    struct Case {
        std::string text;
        Form form;
        bool negative;
        std::uint64_t magnitude;
        double floating;
    };
    // Digits alone make an integer from -2^63 up to 2^64 - 1; one step beyond either end is a
    // big_integer, however long. A fraction or an exponent makes a floating number even when the
    // value is whole, as 1e2 = 100. What decides out_of_range is the value, not the exponent:
    // 0.000001e309 is 1e303 and fits. Values too small for a double become a zero that keeps its
    // sign.
    const std::vector<Case> cases{
        {"0", Form::integer, false, 0, 0},
        {"-0", Form::integer, true, 0, 0},
        {"4294967296", Form::integer, false, 4294967296u, 0},
        {"18446744073709551615", Form::integer, false, 18446744073709551615u, 0},
        {"18446744073709551616", Form::big_integer, false, 0, 0},
        {"-9223372036854775808", Form::integer, true, 9223372036854775808u, 0},
        {"-9223372036854775809", Form::big_integer, true, 0, 0},
        {"1" + std::string(400, '0'), Form::big_integer, false, 0, 0},
        {"1.5", Form::floating, false, 0, 1.5},
        {"1e2", Form::floating, false, 0, 100},
        {"-2.5E-1", Form::floating, true, 0, -0.25},
        {"1e400", Form::out_of_range, false, 0, 0},
        {"-1e400", Form::out_of_range, true, 0, 0},
        {"1" + std::string(400, '0') + ".0", Form::out_of_range, false, 0, 0},
        {"0.000001e309", Form::floating, false, 0, 1e303},
        {"1e99999999999999999999999", Form::out_of_range, false, 0, 0},
        {"1e-400", Form::floating, false, 0, 0},
        {"-0.0001e-99999999999999999999", Form::floating, true, 0, -0.0},
        {"123456789e-400", Form::floating, false, 0, 0},
    };
    for (const auto& c : cases) {
        // Some cases run to more than 400 digits, so the trace shows just the first 40 characters.
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto value = json::read(c.text);
        ASSERT_TRUE(value) << value.error();
        const json::Number number = json::number_of(*value);
        EXPECT_EQ(number.form, c.form);
        EXPECT_EQ(number.negative, c.negative);
        if (c.form == Form::integer) {
            EXPECT_EQ(number.magnitude, c.magnitude);
        }
        if (c.form == Form::floating) {
            // Exact equality is meant: 1e303 must come out as the very double the compiler makes
            // of the same literal.
            EXPECT_EQ(number.floating, c.floating);
            // -0.0 == 0.0 holds, so the comparison above would miss a lost sign; signbit tells the
            // two zeros apart.
            EXPECT_EQ(std::signbit(number.floating), c.negative);
        }
    }
}

TEST(JsonReaderTest, StringsDecodeToTheirText) {
    // The expected text with a leading NUL needs its length, 1 + 1 + 2 + 3 + 4 + 4 = 15 bytes, or
    // it would be empty. A surrogate pair gives one code point of four bytes, and hex digits count
    // in either case.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"("")", ""},
        {R"("plain")", "plain"},
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u0000\u0041\u00e9\u20ac\ud83d\ude00\uDBFF\uDFFF")",
         std::string("\0A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 15)},
        {"\"raw \xC3\xA9 kept\"", "raw \xC3\xA9 kept"},
    };
    for (const auto& [text, decoded] : cases) {
        SCOPED_TRACE(text);
        const auto value = json::read(text);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(json::string_of(*value), decoded);
        EXPECT_TRUE(json::string_equals(*value, decoded));
        // A longer text that begins with the decoded one must not be equal, so comparing only the
        // common length would fail here.
        EXPECT_FALSE(json::string_equals(*value, decoded + "x"));
    }
}

TEST(JsonReaderTest, ChildrenComeInOrderAsWrittenWhateverTheyHold) {
    // The strings hold brackets, commas and quotes that must not end a member. In the value of "a"
    // an escaped backslash is followed by an escaped quote, so the string goes on; in "[\\" the
    // escaped backslash is followed by the real closing quote.
    const auto object = json::read(
        R"( { "a" : "}\\\"],{" , "b\"" :[1,{"c":"]"}, "[\\"] ,"c":null,"d":-1.5e3 , "e" : {} } )");
    ASSERT_TRUE(object) << object.error();
    std::vector<std::pair<std::string, std::string>> members;
    json::Children walk(*object);
    while (const auto member = walk.next()) {
        // Members of an object carry a name, elements of an array do not. The name's text keeps
        // its quotes and escapes, as "b\"" shows below.
        ASSERT_TRUE(member->name);
        members.emplace_back(member->name->text(), member->value.text());
    }
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{
                           {R"("a")", R"("}\\\"],{")"},
                           {R"("b\"")", R"([1,{"c":"]"}, "[\\"])"},
                           {R"("c")", "null"},
                           {R"("d")", "-1.5e3"},
                           {R"("e")", "{}"},
                       }));

    const auto array = json::read(R"([ "x" , [ ] ,true])");
    ASSERT_TRUE(array);
    std::vector<std::string> elements;
    json::Children items(*array);
    while (const auto item = items.next()) {
        EXPECT_FALSE(item->name);
        elements.emplace_back(item->value.text());
    }
    EXPECT_EQ(elements, (std::vector<std::string>{R"("x")", "[ ]", "true"}));

    // Scalars have no children either, not even a string whose content looks like an array.
    for (const char* childless : {"{ }", "[]", "5", R"("[1]")"}) {
        const auto value = json::read(childless);
        ASSERT_TRUE(value);
        EXPECT_FALSE(json::Children(*value).next()) << childless;
    }
}

TEST(ObjectTextTest, FindsTheLastMemberOfANameAsAView) {
    const json::ObjectText arguments(
        R"({"text":1,"t\u0065xt":"second","other":{"text":"nested"},"text":"last"})");
    ASSERT_TRUE(arguments.is_object());
    const auto text = arguments.member("text");
    // There are two layers to check: the outer one fails for malformed text, the inner one is
    // empty when the object has no such member, as with "missing" below.
    ASSERT_TRUE(text && *text);
    EXPECT_EQ((*text)->text(), R"("last")");
    // The found bytes lie inside the text held by arguments, so the result is no copy and must not
    // be used after arguments is gone.
    EXPECT_GE((*text)->text().data(), arguments.text().data());
    EXPECT_LT((*text)->text().data(), arguments.text().data() + arguments.text().size());
    const auto missing = arguments.member("missing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // A short text moves its bytes with it: what is found is found in the moved text.
    json::ObjectText moved(json::ObjectText(R"({"a":true})"));
    const auto a = moved.member("a");
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->text(), "true");
    // {"a": takes five bytes, so the value begins at offset 5 of the object's own text.
    EXPECT_EQ((*a)->text().data(), moved.text().data() + 5);
}

TEST(ObjectTextTest, OtherValuesHaveNoMembersAndMalformedTextIsItsMessage) {
    // Valid JSON of another kind is not an error: the lookup succeeds and finds nothing. Only
    // malformed text, like the one below with a byte order mark, makes member() fail with the
    // reader's message.
    for (const char* other : {"[1]", "null", R"("text")"}) {
        const json::ObjectText arguments(other);
        EXPECT_FALSE(arguments.is_object()) << other;
        EXPECT_TRUE(arguments.error().empty()) << other;
        const auto text = arguments.member("text");
        ASSERT_TRUE(text) << other;
        EXPECT_FALSE(*text) << other;
    }
    const json::ObjectText broken("\xEF\xBB\xBF{}");
    EXPECT_FALSE(broken.is_object());
    EXPECT_EQ(broken.member("text").error(), "expected value at line 1 column 1");
    // An ObjectText made from nothing is an empty object, not malformed text.
    EXPECT_EQ(json::ObjectText().text(), "{}");
    EXPECT_TRUE(json::ObjectText().is_object());
}

}  // namespace
}  // namespace qm
