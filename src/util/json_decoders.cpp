/*
 * Converts single JSON values to C++ types, checking the kind first and the content second.
 * decode_string_list applies decode_string to each element, and decode_u32 narrows the result of
 * decode_unsigned, so a refusal from the inner decoder reaches the caller unchanged.
 */
#include "util/json_decoders.hpp"

#include <limits>
#include <utility>

#include "util/decoder_text.hpp"

namespace qm::json {

std::expected<bool, std::string> decode_bool(Value value) {
    if (value.kind() != Kind::boolean) {
        return std::unexpected(invalid_type(value, "a boolean"));
    }
    // The reader matches literals whole, so a boolean that is not "true" is "false".
    return value.text() == "true";
}

std::expected<std::string, std::string> decode_string(Value value) {
    if (value.kind() != Kind::string) {
        return std::unexpected(invalid_type(value, "a string"));
    }
    return string_of(value);
}

std::expected<std::vector<std::string>, std::string> decode_string_list(Value value) {
    if (value.kind() != Kind::array) {
        return std::unexpected(invalid_type(value, "a sequence"));
    }
    std::vector<std::string> list;
    Children elements(value);
    while (const auto element = elements.next()) {
        auto text = decode_string(element->value);
        if (!text) {
            // The first bad element ends the decoding and drops the strings gathered so far; the
            // refusal shows that element but not its position.
            return std::unexpected(std::move(text.error()));
        }
        list.push_back(std::move(*text));
    }
    return list;
}

std::expected<std::uint64_t, std::string> decode_unsigned(Value value, std::uint64_t least,
                                                          std::uint64_t most,
                                                          std::string_view expected) {
    if (value.kind() != Kind::number) {
        return std::unexpected(invalid_type(value, expected));
    }
    const Number number = number_of(value);
    switch (number.form) {
        case Number::Form::integer: {
            // The sign is held apart from the magnitude, so without this test -5 would pass a
            // range of 0 to 10 as 5.
            const bool negative = number.negative && number.magnitude != 0;
            if (negative || number.magnitude < least || number.magnitude > most) {
                return std::unexpected(invalid_value(value, expected));
            }
            return number.magnitude;
        }
        case Number::Form::big_integer:
            // Such a number lies above the 64-bit unsigned maximum or below -2^63, so no `least`
            // and `most` can admit it.
            return std::unexpected(invalid_value(value, expected));
        case Number::Form::floating:
        case Number::Form::out_of_range:
            break;
    }
    return std::unexpected(invalid_type(value, expected));
}

std::expected<std::uint32_t, std::string> decode_u32(Value value) {
    const auto number = decode_unsigned(value, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!number) {
        return std::unexpected(number.error());
    }
    // The upper bound passed above makes this cast lossless: 4294967296 has already been refused.
    return static_cast<std::uint32_t>(*number);
}

}  // namespace qm::json
