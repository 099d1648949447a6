#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "store/retention.hpp"
#include "store/settings.hpp"

namespace qm {

// Decoders of the command arguments "settings" and "retention", from the argument's own JSON
// text: an object with exactly the record's member names (any order, all required, none twice)
// or an array of the values in field order. Reading the text itself, rather than a parsed
// document, lets them refuse a member name that occurs twice and tell an integer beyond 64 bits
// (a wrong value) from a number with a fraction or an exponent (a wrong type). A refusal is a
// text such as "missing field `stageSelection`".
std::expected<Settings, std::string> decode_settings_text(std::string_view text);
std::expected<Retention, std::string> decode_retention_text(std::string_view text);

}  // namespace qm
