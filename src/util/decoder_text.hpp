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
// `1.5`", "string \"x\"", "sequence", "map". A number written with a fraction or an exponent is a
// floating point whatever its size; one beyond the range of a double is shown as written
// ("floating point `1e400`").
std::string shown_value(Value value);

// "invalid type: <value>, expected <expected>".
std::string invalid_type(Value value, std::string_view expected);

// "invalid value: <value>, expected <expected>".
std::string invalid_value(Value value, std::string_view expected);

}  // namespace qm::json
