#pragma once

#include <string>
#include <string_view>

#include "util/json_reader.hpp"

namespace qm::json {

// How the argument decoders' refusal texts show a value they did not expect, so that every
// decoder words them alike ("invalid type: floating point `1.5`, expected a string").

// A floating-point number: shortest round-trip digits, no exponent, always with a decimal point
// ("500.0", "0.5").
std::string shown_float(double value);

// A string: quoted, with quotes, backslashes and control characters escaped.
std::string shown_string(std::string_view text);

// A value as the refusals name it: "null", "boolean `true`", "integer `-1`", "floating point
// `1.5`", "string \"x\"", "sequence", "map", and for a number beyond the range of a double
// "number `1e400` out of range".
std::string shown_value(Value value);

// "invalid type: <value>, expected <expected>". A number beyond the range of a double is refused
// as an invalid value instead, whatever was expected: it holds no value to take.
std::string invalid_type(Value value, std::string_view expected);

// "invalid value: <value>, expected <expected>".
std::string invalid_value(Value value, std::string_view expected);

}  // namespace qm::json
