/*
 * Converts text byte by byte between Latin-1 and UTF-8 through pure functions that share no state;
 * only the direction to Latin-1 can lose characters.
 */
#include "x11/text_encoding.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace qm::x11 {

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 4);
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // 0xE9 becomes 0xC3 0xA9: the top two bits go into the lead byte, the low six into the
            // trail.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t bad_len = 0;
        const std::size_t len = utf8::sequence_length(utf8, pos, &bad_len);
        if (len == 0) {
            out.push_back('?');
            // Advances at least one byte even if bad_len stayed 0, or the loop would never end.
            pos += std::max<std::size_t>(bad_len, 1);
            continue;
        }
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        if (len == 1) {
            out.push_back(static_cast<char>(lead));
        } else if (len == 2 && lead <= 0xC3) {
            const auto trail = static_cast<unsigned char>(utf8[pos + 1]);
            // Leads up to 0xC3 reach at most U+00FF, so the result fits one byte: 0xC3 0xA9 gives
            // 0xC0 | 0x29 = 0xE9.
            out.push_back(static_cast<char>(((lead & 0x1F) << 6) | (trail & 0x3F)));
        } else {
            out.push_back('?');
        }
        pos += len;
    }
    return out;
}

bool is_ascii(std::string_view bytes) {
    // Empty input counts as ASCII.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace qm::x11
