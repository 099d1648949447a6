/*
 * Checks and repairs UTF-8. Both the check and the repair skip ASCII eight bytes at a time and
 * hand every other position to one decoder step, which reports either the length of a good
 * sequence or how many bytes to give up.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace qm::utf8 {

// `pos` must be inside `bytes`, as the lead byte is read without a check. `*bad_len` is written
// only when the result is 0.
std::size_t sequence_length(std::string_view bytes, std::size_t pos, std::size_t* bad_len) {
    const auto at = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t size = bytes.size();
    const unsigned lead = at(pos);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    // The range of the second byte, narrowed for four leads: E0 and F0 raise the floor to shut out
    // overlong forms, ED lowers the ceiling to shut out surrogates, and F4 lowers it to stop at
    // U+10FFFF.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        *bad_len = 1;
        return 0;
    }
    // The second byte has its own range; the later ones are plain continuation bytes.
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // Text cut short: E2 82 at the very end gives a bad length of 2.
        if (pos + i >= size) {
            *bad_len = i;
            return 0;
        }
        const unsigned byte = at(pos + i);
        const unsigned lo = i == 1 ? low : 0x80;
        const unsigned hi = i == 1 ? high : 0xBF;
        // The offending byte is not counted, so the caller looks at it again as a possible start
        // of the next sequence.
        if (byte < lo || byte > hi) {
            *bad_len = i;
            return 0;
        }
    }
    return need + 1;
}

namespace {

// Index of the first byte at or after `pos` that is not ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
    const std::size_t size = bytes.size();
    const char* data = bytes.data();
    while (pos + 8 <= size) {
        std::uint64_t word;
        __builtin_memcpy(&word, data + pos, 8);
        // A set high bit means a non-ASCII byte somewhere in the word; the byte loop below then
        // finds which one.
        if ((word & 0x8080808080808080ULL) != 0) {
            break;
        }
        pos += 8;
    }
    while (pos < size && static_cast<unsigned char>(data[pos]) < 0x80) {
        ++pos;
    }
    return pos;
}

}  // namespace

bool is_valid(std::string_view bytes) {
    std::size_t pos = 0;
    while (true) {
        pos = skip_ascii(bytes, pos);
        if (pos >= bytes.size()) {
            return true;
        }
        std::size_t bad = 0;
        const std::size_t len = sequence_length(bytes, pos, &bad);
        if (len == 0) {
            return false;
        }
        pos += len;
    }
}

void append_lossy(std::string& out, std::string_view bytes) {
    std::size_t start = 0;
    std::size_t pos = 0;
    while (true) {
        pos = skip_ascii(bytes, pos);
        if (pos >= bytes.size()) {
            break;
        }
        std::size_t bad = 0;
        const std::size_t len = sequence_length(bytes, pos, &bad);
        if (len != 0) {
            pos += len;
            continue;
        }
        // Flushes the good bytes before the bad ones, which are then replaced and stepped over.
        out.append(bytes.substr(start, pos - start));
        out.append(replacement_character);
        pos += bad;
        start = pos;
    }
    out.append(bytes.substr(start));
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_lossy(out, bytes);
    return out;
}

}  // namespace qm::utf8
