#pragma once

#include <string>
#include <string_view>

namespace qm::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid(std::string_view bytes);

// Appends the bytes to `out`, replacing each maximal ill-formed subsequence with U+FFFD.
void append_lossy(std::string& out, std::string_view bytes);

// The bytes as well-formed UTF-8, each ill-formed subsequence replaced with U+FFFD.
std::string lossy(std::string_view bytes);

// Length of the well-formed sequence that starts at `bytes[pos]` (1 to 4), or 0 when the bytes
// there do not start one; `*bad_len` then holds the length of the maximal ill-formed subpart.
std::size_t sequence_length(std::string_view bytes, std::size_t pos, std::size_t* bad_len);

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace qm::utf8
