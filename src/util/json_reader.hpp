#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The one reading of JSON text that comes from outside (the page's call bodies and the command
// arguments within them): strict RFC 8259, one pass, no document built. A text is exactly one
// value between optional blanks: no byte order mark before it, nothing after it (a NUL byte is a
// byte like any other), strings of well-formed UTF-8 whose escapes are the standard ones (a \u
// escape of a surrogate only as half of a pair), numbers in the standard grammar; nesting is as
// deep as the text goes (the reader keeps one bit per open level, never the call stack). A number
// is only checked, not converted: 1e400 is well-formed, and what it means is left to whoever
// decodes it (number_of).
namespace qm::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// A value that the reader has accepted: its kind and its text as written, from its first byte to
// its last. Only the reader and the walks below make one, so whatever takes a Value may walk it
// without checking it again. A view: it lives as long as the text it was read from.
class Value {
  public:
    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }

  private:
    Value(Kind kind, std::string_view text) : kind_(kind), text_(text) {}
    friend class Reader;
    friend class Children;
    friend class ObjectText;

    Kind kind_;
    std::string_view text_;
};

// Reads `text` as one JSON text. A refusal is a message such as "trailing characters at line 1
// column 13" (lines and columns count bytes from 1).
std::expected<Value, std::string> read(std::string_view text);

// The members of an object, or the elements of an array, in the order written; other values have
// none. The elements of an array have no name.
class Children {
  public:
    explicit Children(Value container);
    struct Child {
        std::optional<Value> name;
        Value value;
    };
    std::optional<Child> next();

  private:
    std::string_view text_;
    std::size_t at_ = 0;
    bool object_ = false;
};

// The text of a string value, escapes decoded.
std::string string_of(Value string);

// Whether a string value's decoded text equals `text`, without decoding it when it has no escape.
bool string_equals(Value string, std::string_view text);

// What a number value is, as the decoders tell numbers apart: an integer written without fraction
// or exponent that fits 64 bits (signed when negative), one that does not (kept as written), any
// other number that a double holds (magnitudes too small for one read as zero), and a number
// beyond the range of a double.
struct Number {
    enum class Form { integer, big_integer, floating, out_of_range };
    Form form = Form::integer;
    bool negative = false;
    std::uint64_t magnitude = 0;  // of an integer; for a negative one at most 2^63
    double floating = 0.0;
};
Number number_of(Value number);

}  // namespace qm::json
