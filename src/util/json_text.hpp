#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Compact JSON output written straight into a caller's buffer. Strings get the standard escapes
// (quotation mark, backslash, control characters below U+0020); every other character is written
// as UTF-8, and ill-formed UTF-8 is replaced with U+FFFD so the output is always valid JSON.
namespace qm::json {

void append_string(std::string& out, std::string_view text);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);
inline void append_bool(std::string& out, bool value) {
    out.append(value ? "true" : "false");
}
inline void append_null(std::string& out) {
    out.append("null");
}

// The JSON string literal of `text`, quotes included.
std::string quote(std::string_view text);

}  // namespace qm::json
