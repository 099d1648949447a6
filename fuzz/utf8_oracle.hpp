#pragma once

// A second, independent reading of UTF-8 for the fuzz targets to hold the program's conversions
// against, written from the definition (RFC 3629, and Unicode's chapter 3 for what an ill-formed
// sequence stands for) rather than from the program's table of byte ranges: a lead byte's high
// bits give the sequence's length, continuation bytes carry six bits each, and a sequence is
// well-formed when its code point needs that many bytes, is no surrogate and is at most U+10FFFF.
// Ill-formed bytes are read in maximal subparts: the longest run that could still begin a
// well-formed sequence, or else one byte.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::fuzz::utf8_oracle {

// One step of the reading: a code point, or (none) a maximal subpart of an ill-formed sequence;
// `length` bytes either way.
struct Step {
    std::optional<char32_t> code_point;
    std::size_t length = 1;
};

namespace detail {

// The length a lead byte announces, 0 for a byte that leads no sequence (a continuation byte, or
// one of the five- and six-byte forms that UTF-8 no longer has).
inline std::size_t announced_length(unsigned char lead) {
    if ((lead & 0x80) == 0x00) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

// The payload bits of the lead byte of a sequence of `length`.
inline char32_t lead_payload(unsigned char lead, std::size_t length) {
    return length == 1 ? lead : lead & (0x7Fu >> length);
}

// Whether the first `taken` bytes at `bytes` (lead and continuation bytes of a sequence of
// `length`) begin some well-formed sequence: whether the code points they leave open, from all
// further payload bits clear to all set, meet the ones a sequence of that length may hold.
inline bool begins_well_formed(std::string_view bytes, std::size_t length, std::size_t taken) {
    constexpr char32_t least[] = {0, 0x0, 0x80, 0x800, 0x10000};
    constexpr char32_t most[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    char32_t prefix = lead_payload(static_cast<unsigned char>(bytes[0]), length);
    for (std::size_t index = 1; index < taken; ++index) {
        const unsigned byte = static_cast<unsigned char>(bytes[index]);
        if ((byte & 0xC0) != 0x80) {
            return false;
        }
        prefix = (prefix << 6) | (byte & 0x3F);
    }
    const unsigned open_bits = 6 * static_cast<unsigned>(length - taken);
    const char32_t low = std::max<char32_t>(prefix << open_bits, least[length]);
    const char32_t high = std::min<char32_t>(((prefix + 1) << open_bits) - 1, most[length]);
    if (low > high) {
        return false;
    }
    // Some code point in [low, high] is no surrogate.
    return low < 0xD800 || high > 0xDFFF;
}

}  // namespace detail

// The step that starts at `bytes[at]`.
inline Step step_at(std::string_view bytes, std::size_t at) {
    const std::string_view rest = bytes.substr(at);
    const std::size_t length = detail::announced_length(static_cast<unsigned char>(rest[0]));
    if (length == 0) {
        return Step{std::nullopt, 1};
    }
    if (!detail::begins_well_formed(rest, length, 1)) {
        return Step{std::nullopt, 1};
    }
    std::size_t taken = 1;
    while (taken < length && taken < rest.size() &&
           detail::begins_well_formed(rest, length, taken + 1)) {
        ++taken;
    }
    if (taken < length) {
        return Step{std::nullopt, taken};
    }
    char32_t code_point = detail::lead_payload(static_cast<unsigned char>(rest[0]), length);
    for (std::size_t index = 1; index < length; ++index) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(rest[index]) & 0x3F);
    }
    return Step{code_point, length};
}

// Calls `visit(step)` for every step of `bytes`, in order.
template <class Visit>
void read(std::string_view bytes, Visit visit) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Step step = step_at(bytes, at);
        visit(step);
        at += step.length;
    }
}

// The UTF-8 bytes of a code point up to U+10FFFF: the shortest form, payload bits from the top.
inline std::string encode(char32_t code_point) {
    if (code_point < 0x80) {
        return std::string(1, static_cast<char>(code_point));
    }
    const std::size_t length = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    std::string out(length, '\0');
    for (std::size_t index = length - 1; index > 0; --index) {
        out[index] = static_cast<char>(0x80 | (code_point & 0x3F));
        code_point >>= 6;
    }
    constexpr unsigned lead_bits[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out[0] = static_cast<char>(lead_bits[length] | code_point);
    return out;
}

inline bool well_formed(std::string_view bytes) {
    bool all = true;
    read(bytes, [&](const Step& step) { all = all && step.code_point.has_value(); });
    return all;
}

// The bytes with each maximal subpart of an ill-formed sequence replaced by U+FFFD.
inline std::string replaced(std::string_view bytes) {
    std::string out;
    read(bytes, [&](const Step& step) { out += encode(step.code_point.value_or(0xFFFD)); });
    return out;
}

}  // namespace qm::fuzz::utf8_oracle
