#pragma once

#include <string>
#include <string_view>

namespace qm::json {

// How the argument decoders' refusal texts show a value they did not expect, so that every
// decoder words them alike ("invalid type: floating point `1.5`, expected a string").

// A floating-point number: shortest round-trip digits, no exponent, always with a decimal point
// ("500.0", "0.5").
std::string shown_float(double value);

// A string: quoted, with quotes, backslashes and control characters escaped.
std::string shown_string(std::string_view text);

}  // namespace qm::json
