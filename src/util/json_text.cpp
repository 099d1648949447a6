/*
 * Writes JSON tokens by appending to the caller's string, so calls in sequence build up one text.
 * Strings go through a single scan that remembers where the run not yet copied begins and flushes
 * it whenever a byte has to be written differently from how it came. A table sorts single bytes,
 * and an eight-byte test passes over plain stretches before the table is asked. Integers are
 * formatted in a stack buffer first.
 */
#include "util/json_text.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "util/utf8.hpp"

namespace qm::json {

namespace {

// 0: copy as is; 1: needs an escape; 2: start of a multi-byte sequence to validate.
constexpr std::array<std::uint8_t, 256> kind_table = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = 1;
    }
    table['"'] = 1;
    table['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) {
        table[c] = 2;
    }
    return table;
}();

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out.append("\\\"");
            return;
        case '\\':
            out.append("\\\\");
            return;
        case '\b':
            out.append("\\b");
            return;
        case '\f':
            out.append("\\f");
            return;
        case '\n':
            out.append("\\n");
            return;
        case '\r':
            out.append("\\r");
            return;
        case '\t':
            out.append("\\t");
            return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, 6);
        }
    }
}

// Whether any of the 8 bytes of `word` is below 0x20, a quotation mark, a backslash or not ASCII.
constexpr bool needs_attention(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // A byte below 0x20 wraps when 0x20 is taken away: 0x1F gives 0xFF, with its high bit set,
    // while 0x20 gives 0. A borrow can also mark the byte above, but only once a lower byte has
    // matched, so the answer for the whole word stays right.
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return ((below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) |
            (word & highs)) != 0;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Bytes from start up to pos have been accepted unchanged but not yet copied.
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < size) {
        // Plain runs are copied in bulk, eight bytes at a time.
        while (pos + 8 <= size) {
            std::uint64_t word;
            // Copied rather than read through a cast pointer, since data + pos need not be aligned
            // for a 64-bit load.
            std::memcpy(&word, data + pos, 8);
            if (needs_attention(word)) {
                break;
            }
            pos += 8;
        }
        if (pos >= size) {
            break;
        }
        const std::uint8_t kind = kind_table[data[pos]];
        if (kind == 0) {
            ++pos;
            continue;
        }
        if (kind == 2) {
            std::size_t bad = 0;
            const std::size_t len = utf8::sequence_length(text, pos, &bad);
            if (len != 0) {
                pos += len;
                continue;
            }
            out.append(text.data() + start, pos - start);
            out.append(utf8::replacement_character);
            // At least 1, so the scan moves on. For E2 82 41 it is 2: one replacement character is
            // written and 41 is looked at next as an ordinary letter.
            pos += bad;
            start = pos;
            continue;
        }
        out.append(text.data() + start, pos - start);
        append_escape(out, data[pos]);
        ++pos;
        start = pos;
    }
    out.append(text.data() + start, size - start);
    out.push_back('"');
}

void append_int(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion can't run
    // out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_uint(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_string(out, text);
    return out;
}

}  // namespace qm::json
