#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "store/retention.hpp"
#include "store/settings.hpp"

namespace qm {

// Decoders of the command arguments "settings" and "retention": an object with exactly the
// record's member names (any order, all required, none twice) or an array of the values in
// field order. A refusal is a text such as "missing field `stageSelection`".
std::expected<Settings, std::string> decode_settings(const nlohmann::json& value);
std::expected<Retention, std::string> decode_retention(const nlohmann::json& value);

// The same, from JSON text; a member name that occurs twice in the text is refused.
std::expected<Settings, std::string> decode_settings_text(std::string_view text);
std::expected<Retention, std::string> decode_retention_text(std::string_view text);

}  // namespace qm
