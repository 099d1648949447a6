#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"

// Decoders of one JSON value that the strict reader has accepted into the types that the page's
// calls carry: the commands' arguments, the members of the settings and retention records and the
// event subscriptions. Every one of them refuses with the wording of decoder_text.hpp, so the page
// is told alike wherever a value is wrong: a value of another JSON kind, and a number written with
// a fraction or an exponent where an integer is expected (whatever its size, 1e400 included), is an
// invalid type; an integer outside the range, an invalid value.
namespace qm::json {

// JSON true or false; expected "a boolean".
std::expected<bool, std::string> decode_bool(Value value);

// A string, its escapes decoded (an escaped NUL included); expected "a string".
std::expected<std::string, std::string> decode_string(Value value);

// An array of strings; expected "a sequence", and "a string" for an element of another kind.
std::expected<std::vector<std::string>, std::string> decode_string_list(Value value);

// An integer written without fraction or exponent, from `least` to `most` ("-0" is 0); `expected`
// names what was expected in either refusal.
std::expected<std::uint64_t, std::string> decode_unsigned(Value value, std::uint64_t least,
                                                          std::uint64_t most,
                                                          std::string_view expected);

// An integer from 0 to 4,294,967,295; expected "u32".
std::expected<std::uint32_t, std::string> decode_u32(Value value);

}  // namespace qm::json
