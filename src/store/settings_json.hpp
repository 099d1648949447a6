#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "store/retention.hpp"
#include "store/settings.hpp"
#include "util/json_reader.hpp"

namespace qm {

// Decoders of the command arguments "settings" and "retention": an object with exactly the
// record's member names (any order, all required, none twice) or an array of the values in field
// order. They walk the value's own text, not a parsed document, so they refuse a member name
// that occurs twice and tell an integer beyond 64 bits (a wrong value) from a number with a
// fraction or an exponent (a wrong type). A refusal is a text such as
// "missing field `stageSelection`".
std::expected<Settings, std::string> decode_settings(json::Value value);
std::expected<Retention, std::string> decode_retention(json::Value value);

// The same from JSON text, read strictly first (json::read): the text is the value and nothing
// more.
std::expected<Settings, std::string> decode_settings_text(std::string_view text);
std::expected<Retention, std::string> decode_retention_text(std::string_view text);

}  // namespace qm
