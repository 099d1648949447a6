/*
 * Checks a text against the JSON grammar in one pass, then lets callers read values straight from
 * the accepted bytes without building a tree. read runs a Reader and returns a view of the
 * outermost value; Children steps through one container, and string_of, string_equals and
 * number_of decode single values on demand. The walking and decoding code relies on the Reader's
 * checks and searches for quotes and brackets without testing for malformed input, so it must be
 * given values from accepted text. Those values are views, so the text must outlive them.
 */
#include "util/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace qm::json {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One character settles the kind because the grammar has been checked by the time this is called;
// the default covers a minus sign and the digits.
Kind kind_at(char first) {
    switch (first) {
        case '{':
            return Kind::object;
        case '[':
            return Kind::array;
        case '"':
            return Kind::string;
        case 't':
        case 'f':
            return Kind::boolean;
        case 'n':
            return Kind::null;
        default:
            return Kind::number;
    }
}

// The four hex digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
    // Too few characters left gives -1 as well, which is_low_surrogate rejects, so a cut-off
    // second half of a pair counts as unpaired.
    if (at + 4 > text.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(text[at + i]);
        if (digit < 0) {
            return -1;
        }
        // For "00e9" the value runs 0, 0, 14, 233.
        value = value * 16 + digit;
    }
    return value;
}

bool is_high_surrogate(long code) {
    return code >= 0xD800 && code <= 0xDBFF;
}

bool is_low_surrogate(long code) {
    return code >= 0xDC00 && code <= 0xDFFF;
}

// Where the string's bytes stop being plain: the first quote, backslash, control character or
// non-ASCII byte at or after `at`. Eight bytes at a time while none of them is one.
std::size_t skip_plain(std::string_view text, std::size_t at) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Subtracting one from a zero byte borrows and sets its high bit, and `~v` discards bytes
    // whose high bit was already set. A borrow can also mark a byte above a real zero, which does
    // no harm: the result says only whether some byte is zero, not which.
    const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const char* data = text.data();
    while (at + 8 <= text.size()) {
        std::uint64_t word;
        // Copying the bytes allows any alignment; the loop's bound keeps all eight inside the
        // text.
        std::memcpy(&word, data + at, 8);
        const bool below_space = ((word - ones * 0x20) & ~word & highs) != 0;
        // XOR with a word made of quotes turns each quote byte into zero, and likewise for
        // backslashes, so one zero test serves both.
        if ((word & highs) != 0 || below_space || has_zero(word ^ (ones * '"')) ||
            has_zero(word ^ (ones * '\\'))) {
            // `at` still points to the start of this word; the byte loop below finds the exact
            // stopping place, and also handles a tail shorter than eight bytes.
            break;
        }
        at += 8;
    }
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(data[at]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
            break;
        }
        ++at;
    }
    return at;
}

// In text the reader has accepted: the position after the string that starts at `at`. Every
// backslash there begins an escape, so a quote ends the string when an even number of
// backslashes stand before it.
std::size_t end_of_string(std::string_view text, std::size_t at) {
    ++at;
    while (true) {
        // The search finds a quote because accepted text closes every string; otherwise the null
        // result would make the subtraction below meaningless.
        const void* found = std::memchr(text.data() + at, '"', text.size() - at);
        const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        // The count stops at `at`, which moves past each escaped quote. In a\" one backslash
        // stands before the quote, so the string goes on; in a\\" there are two, which form an
        // escape of their own, and the string ends.
        std::size_t backslashes = 0;
        while (quote - backslashes > at && text[quote - backslashes - 1] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return quote + 1;
        }
        at = quote + 1;
    }
}

// In text the reader has accepted: the position after the value that starts at `at`.
std::size_t end_of_value(std::string_view text, std::size_t at) {
    const char first = text[at];
    if (first == '"') {
        return end_of_string(text, at);
    }
    if (first == '{' || first == '[') {
        // One counter serves braces and brackets, since the reader has checked that they match.
        // Strings are skipped whole so that brackets inside them do not count: [1,{"a":"]"}] goes
        // through depths 1, 2, 1 and 0.
        std::size_t depth = 0;
        while (true) {
            const char c = text[at];
            if (c == '"') {
                at = end_of_string(text, at);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return at + 1;
            }
            ++at;
        }
    }
    // A number or literal has no end mark of its own, so it runs to a blank, a comma, a closing
    // bracket or the end of the text.
    while (at < text.size() && !is_blank(text[at]) && text[at] != ',' && text[at] != '}' &&
           text[at] != ']') {
        ++at;
    }
    return at;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && is_blank(text[at])) {
        ++at;
    }
    return at;
}

// Writes a code point in one to four bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
// Surrogates do not arrive here from accepted text, because string_of joins each pair first.
void append_utf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

// One pass over the text with an explicit stack of the open containers (true for an object).
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The parsing methods share at_ and what_: each success moves at_ past what it consumed, and
    // each failure leaves at_ where the message should point.
    std::expected<Value, std::string> read() {
        at_ = skip_blanks(text_, 0);
        const std::size_t start = at_;
        if (!value()) {
            return std::unexpected(message());
        }
        // The end is taken before the trailing blanks are skipped, so " 12 " yields the view "12".
        const std::size_t end = at_;
        at_ = skip_blanks(text_, at_);
        if (at_ != text_.size()) {
            fail("trailing characters");
            return std::unexpected(message());
        }
        return Value(kind_at(text_[start]), text_.substr(start, end - start));
    }

  private:
    // need_value says whether a value must start at at_ or one has just ended. Nesting grows the
    // `open` vector instead of the call stack, so deeply nested input does not exhaust the stack.
    bool value() {
        std::vector<bool> open;
        bool need_value = true;
        while (true) {
            if (need_value) {
                if (at_ == text_.size()) {
                    return fail("EOF while parsing a value");
                }
                switch (text_[at_]) {
                    case '{':
                        open.push_back(true);
                        at_ = skip_blanks(text_, at_ + 1);
                        // An empty object is closed here, because the closing brace after a comma
                        // is refused below. Otherwise member_name leaves at_ at the first value
                        // and need_value stays true.
                        if (at_ < text_.size() && text_[at_] == '}') {
                            ++at_;
                            open.pop_back();
                            need_value = false;
                        } else if (!member_name()) {
                            return false;
                        }
                        continue;
                    case '[':
                        open.push_back(false);
                        // The value branch does not skip blanks itself, so whoever leads into it
                        // must do so first.
                        at_ = skip_blanks(text_, at_ + 1);
                        if (at_ < text_.size() && text_[at_] == ']') {
                            ++at_;
                            open.pop_back();
                            need_value = false;
                        }
                        continue;
                    case '"':
                        if (!string()) {
                            return false;
                        }
                        break;
                    case 't':
                        if (!literal("true")) {
                            return false;
                        }
                        break;
                    case 'f':
                        if (!literal("false")) {
                            return false;
                        }
                        break;
                    case 'n':
                        if (!literal("null")) {
                            return false;
                        }
                        break;
                    default:
                        // This refuses forms that JSON lacks, such as "+1" and ".5", before the
                        // number grammar is tried.
                        if (text_[at_] != '-' && !is_digit(text_[at_])) {
                            return fail("expected value");
                        }
                        if (!number()) {
                            return false;
                        }
                }
                need_value = false;
                continue;
            }
            // A value has ended: the container around it goes on or closes.
            if (open.empty()) {
                // The outermost value is complete; what follows it is for read to judge.
                return true;
            }
            const bool object = open.back();
            at_ = skip_blanks(text_, at_);
            if (at_ == text_.size()) {
                return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
            }
            const char c = text_[at_];
            if (c == ',') {
                at_ = skip_blanks(text_, at_ + 1);
                // Without this look ahead, "[1,]" would be reported as a missing value rather than
                // a trailing comma.
                if (at_ < text_.size() && text_[at_] == (object ? '}' : ']')) {
                    return fail("trailing comma");
                }
                if (object && !member_name()) {
                    return false;
                }
                need_value = true;
            } else if (c == (object ? '}' : ']')) {
                // need_value stays false: the closed container is itself a value that has just
                // ended, so the next round deals with its parent.
                ++at_;
                open.pop_back();
            } else {
                return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
            }
        }
    }

    // A member's name and its colon, then the blanks before its value.
    bool member_name() {
        // Expects the blanks before the name to be skipped already, as both callers do.
        if (at_ == text_.size()) {
            return fail("EOF while parsing an object");
        }
        if (text_[at_] != '"') {
            return fail("key must be a string");
        }
        if (!string()) {
            return false;
        }
        at_ = skip_blanks(text_, at_);
        if (at_ == text_.size()) {
            return fail("EOF while parsing an object");
        }
        if (text_[at_] != ':') {
            return fail("expected `:`");
        }
        at_ = skip_blanks(text_, at_ + 1);
        return true;
    }

    bool string() {
        ++at_;
        while (true) {
            // Stops at the four things that need a decision: the closing quote, an escape, a
            // control character or a non-ASCII byte.
            at_ = skip_plain(text_, at_);
            if (at_ == text_.size()) {
                return fail("EOF while parsing a string");
            }
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\\') {
                if (!escape()) {
                    return false;
                }
            } else if (c < 0x20) {
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            } else {
                std::size_t bad = 0;
                // A length of zero marks an ill-formed sequence; `bad` is required by the call and
                // not used here. The other lengths step over the whole character.
                const std::size_t length = utf8::sequence_length(text_, at_, &bad);
                if (length == 0) {
                    return fail("invalid UTF-8 in a string");
                }
                at_ += length;
            }
        }
    }

    // Checks the escape whose backslash is at at_ and moves past it without decoding; string_of
    // does that later.
    bool escape() {
        if (at_ + 1 == text_.size()) {
            return fail("EOF while parsing a string");
        }
        switch (text_[at_ + 1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                at_ += 2;
                return true;
            case 'u':
                break;
            default:
                // Moves to the character after the backslash, so that the message's column points
                // to it.
                ++at_;
                return fail("invalid escape");
        }
        const long code = hex4(text_, at_ + 2);
        if (code < 0) {
            at_ += 2;
            return fail("invalid \\u escape");
        }
        at_ += 6;
        if (is_low_surrogate(code)) {
            // Goes back to the backslash, so that the message names the start of the escape.
            at_ -= 6;
            return fail("lone surrogate in hex escape");
        }
        if (is_high_surrogate(code)) {
            const bool paired = at_ + 1 < text_.size() && text_[at_] == '\\' &&
                                text_[at_ + 1] == 'u' && is_low_surrogate(hex4(text_, at_ + 2));
            if (!paired) {
                at_ -= 6;
                return fail("lone surrogate in hex escape");
            }
            at_ += 6;
        }
        return true;
    }

    bool literal(std::string_view word) {
        // substr shortens at the end of the text, so `rest` is never longer than `word` and the
        // comparison below stays within both.
        const std::string_view rest = text_.substr(at_, word.size());
        if (rest != word) {
            const auto same = std::mismatch(rest.begin(), rest.end(), word.begin()).first;
            // Moves to the first character that differs: "nul" runs out and reports the end of the
            // text, while "nulx" stops at the x with "expected ident".
            at_ += static_cast<std::size_t>(same - rest.begin());
            return fail(at_ == text_.size() ? "EOF while parsing a value" : "expected ident");
        }
        at_ += word.size();
        return true;
    }

    // The number grammar only; its value is number_of's.
    bool number() {
        if (text_[at_] == '-') {
            ++at_;
        }
        // A leading zero stands alone. In "01" the number ends after the 0, and the 1 is then
        // refused by whatever looks for the next comma, bracket or end.
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) {
                return false;
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    // One digit or more.
    bool digits() {
        if (at_ == text_.size()) {
            return fail("EOF while parsing a value");
        }
        if (!is_digit(text_[at_])) {
            return fail("invalid number");
        }
        while (at_ < text_.size() && is_digit(text_[at_])) {
            ++at_;
        }
        return true;
    }

    // Returns false so that callers can fail in one statement. what_ is a view, so `what` must
    // outlive the Reader; the callers pass string literals.
    bool fail(std::string_view what) {
        what_ = what;
        return false;
    }

    std::string message() const {
        const std::string_view before = text_.substr(0, at_);
        const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
        const std::size_t line_start =
            before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        return std::string(what_) + " at line " + std::to_string(line) + " column " +
               std::to_string(at_ - line_start + 1);
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string_view what_;
};

std::expected<Value, std::string> read(std::string_view text) {
    return Reader(text).read();
}

// Starts just after the opening bracket. For a value that is no container it starts at the end, so
// the first call to next returns nothing.
Children::Children(Value container)
    : text_(container.text()),
      at_(container.kind() == Kind::object || container.kind() == Kind::array ? 1 : text_.size()),
      object_(container.kind() == Kind::object) {}

// Each call resumes at at_. In "[1, 2]" the first takes offset 1, the second skips the comma and
// takes offset 4, and the third finds the bracket at offset 5 and ends.
std::optional<Children::Child> Children::next() {
    at_ = skip_blanks(text_, at_);
    if (at_ < text_.size() && text_[at_] == ',') {
        at_ = skip_blanks(text_, at_ + 1);
    }
    if (at_ + 1 >= text_.size()) {
        // Moving to the end makes further calls return nothing as well.
        at_ = text_.size();
        return std::nullopt;  // the closing bracket, or no container at all
    }
    std::optional<Value> name;
    if (object_) {
        const std::size_t name_end = end_of_string(text_, at_);
        // The name keeps its quotes and escapes; string_equals or string_of deals with them.
        name = Value(Kind::string, text_.substr(at_, name_end - at_));
        at_ = skip_blanks(text_, name_end);
        at_ = skip_blanks(text_, at_ + 1);  // the colon
    }
    const std::size_t start = at_;
    at_ = end_of_value(text_, at_);
    return Child{name, Value(kind_at(text_[start]), text_.substr(start, at_ - start))};
}

std::string string_of(Value string) {
    const std::string_view inner = string.text().substr(1, string.text().size() - 2);
    std::string out;
    out.reserve(inner.size());
    std::size_t at = 0;
    while (at < inner.size()) {
        // When no backslash is left, npos is clamped to the size, and the rest is copied in one
        // piece.
        const std::size_t backslash = std::min(inner.find('\\', at), inner.size());
        out.append(inner.substr(at, backslash - at));
        if (backslash == inner.size()) {
            break;
        }
        const char escaped = inner[backslash + 1];
        at = backslash + 2;
        switch (escaped) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned long code = static_cast<unsigned long>(hex4(inner, at));
                at += 4;
                if (is_high_surrogate(static_cast<long>(code))) {
                    // `at` is now at the second escape's backslash, so its digits start two
                    // characters later.
                    const auto low = static_cast<unsigned long>(hex4(inner, at + 2));
                    // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0xF400 +
                    // 0x200 = 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
                append_utf8(out, code);
                break;
            }
            default:  // the quote, the backslash and the slash stand for themselves
                out.push_back(escaped);
        }
    }
    return out;
}

bool string_equals(Value string, std::string_view text) {
    const std::string_view inner = string.text().substr(1, string.text().size() - 2);
    if (inner.find('\\') == std::string_view::npos) {
        return inner == text;
    }
    return string_of(string) == text;
}

Number number_of(Value number) {
    const std::string_view text = number.text();
    Number result;
    result.negative = text.front() == '-';
    const std::string_view unsigned_text = text.substr(result.negative ? 1 : 0);
    // The spelling decides, not the value: 1.0 and 1e2 are not integers.
    if (unsigned_text.find_first_of(".eE") == std::string_view::npos) {
        std::uint64_t magnitude = 0;
        const auto [end, error] = std::from_chars(
            unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), magnitude);
        // Negative integers reach down to -2^63 and positive ones up to 2^64 - 1; beyond either
        // end the form is big_integer.
        constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
        if (error != std::errc() || end != unsigned_text.data() + unsigned_text.size() ||
            (result.negative && magnitude > most_negative)) {
            result.form = Number::Form::big_integer;
        } else {
            result.form = Number::Form::integer;
            result.magnitude = magnitude;
        }
        return result;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) {
        result.form = Number::Form::floating;
        result.floating = value;
        return result;
    }
    // Out of range: too large for a double, or too small, which reads as zero. The decimal
    // exponent of the first significant digit tells which.
    std::int64_t lead = 0;
    const std::size_t integer_digits =
        std::min(unsigned_text.find_first_of(".eE"), unsigned_text.size());
    const std::string_view integer_part = unsigned_text.substr(0, integer_digits);
    const std::size_t first_nonzero = integer_part.find_first_not_of('0');
    if (first_nonzero != std::string_view::npos) {
        // The power of ten of the leading digit: 123.4 has three integer digits, so lead is 2.
        lead = static_cast<std::int64_t>(integer_part.size() - first_nonzero) - 1;
    } else if (integer_digits < unsigned_text.size() && unsigned_text[integer_digits] == '.') {
        const std::string_view fraction = unsigned_text.substr(integer_digits + 1);
        // For 0.001 the first nonzero digit has index 2 in the fraction, so lead is -3.
        lead = -static_cast<std::int64_t>(fraction.find_first_not_of('0')) - 1;
    }
    std::int64_t exponent = 0;
    if (const std::size_t e = unsigned_text.find_first_of("eE"); e != std::string_view::npos) {
        std::size_t at = e + 1;
        const bool negative_exponent = unsigned_text[at] == '-';
        if (unsigned_text[at] == '+' || unsigned_text[at] == '-') {
            ++at;
        }
        // The cap keeps a long exponent from overflowing: the largest step, ten times the cap plus
        // 9, still fits in 64 bits.
        constexpr std::int64_t saturated = 1'000'000'000'000;
        for (; at < unsigned_text.size(); ++at) {
            exponent = std::min(saturated, exponent * 10 + (unsigned_text[at] - '0'));
        }
        if (negative_exponent) {
            exponent = -exponent;
        }
    }
    // The sign of the sum is enough, because a number outside a double's range is hundreds of
    // powers of ten away from 1: 1e400 gives 400 and is out of range, while 1e-400 gives -400 and
    // becomes zero.
    if (lead + exponent > 0) {
        result.form = Number::Form::out_of_range;
    } else {
        result.form = Number::Form::floating;
        // An underflowing number keeps its sign: -1e-400 reads as -0.0.
        result.floating = result.negative ? -0.0 : 0.0;
    }
    return result;
}

}  // namespace qm::json
