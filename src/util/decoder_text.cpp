/*
 * Turns a JSON value into the short description that a refusal quotes, and frames it with what was
 * expected. invalid_type and invalid_value differ in their opening words alone: both go through
 * shown_value, which picks the wording by kind and hands strings and doubles to shown_string and
 * shown_float.
 */
#include "util/decoder_text.hpp"

#include <array>
#include <charconv>

namespace qm::json {

std::string shown_float(double value) {
    // Fixed notation of a finite double stays well below 512 characters: the largest has 309
    // integer digits, and the smallest need some 325 characters after the sign.
    std::array<char, 512> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed);
    if (ec != std::errc()) {
        return std::to_string(value);
    }
    std::string text(buffer.data(), end);
    // A whole number comes out of to_chars without a point, so 1e3 gives "1000" and becomes
    // "1000.0", which keeps it distinct from an integer in the refusal.
    if (text.find('.') == std::string::npos) {
        text.append(".0");
    }
    return text;
}

std::string shown_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a byte of a multi-byte character is negative and would pass for a
        // control character; as unsigned it is 0x80 or more and is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\0':
                out.append("\\0");
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    constexpr std::string_view digits = "0123456789abcdef";
                    out.append("\\u{");
                    if (byte >= 0x10) {
                        out.push_back(digits[byte >> 4]);
                    }
                    out.push_back(digits[byte & 0xf]);
                    out.push_back('}');
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string shown_value(Value value) {
    switch (value.kind()) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean `" + std::string(value.text()) + "`";
        case Kind::number: {
            const Number number = number_of(value);
            switch (number.form) {
                case Number::Form::integer:
                    // The minus sign needs a magnitude other than zero, so "-0" is shown as `0`.
                    return "integer `" +
                           std::string(number.negative && number.magnitude ? "-" : "") +
                           std::to_string(number.magnitude) + "`";
                case Number::Form::big_integer:
                    // The magnitude does not fit the integer form, so the digits are taken from
                    // the source text.
                    return "integer `" + std::string(value.text()) + "`";
                case Number::Form::floating:
                    return "floating point `" + shown_float(number.floating) + "`";
                case Number::Form::out_of_range:
                    // No double holds it: shown as written.
                    return "floating point `" + std::string(value.text()) + "`";
            }
            break;
        }
        case Kind::string:
            return "string " + shown_string(string_of(value));
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
    }
    return "value";
}

std::string invalid_type(Value value, std::string_view expected) {
    return "invalid type: " + shown_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(Value value, std::string_view expected) {
    return "invalid value: " + shown_value(value) + ", expected " + std::string(expected);
}

}  // namespace qm::json
