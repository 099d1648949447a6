/*
 * Makes random UUIDs with libuuid and recognises their text forms without it. The check reduces
 * the braced and prefixed forms to the hyphenated one by cutting off what surrounds it.
 */
#include "util/uuid.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>

namespace qm::uuid {

std::string new_v4() {
    uuid_t bytes;
    uuid_generate_random(bytes);
    // 36 characters and the terminating NUL that libuuid writes.
    char text[37];
    uuid_unparse_lower(bytes, text);
    return std::string(text, 36);
}

namespace {

bool is_hex(char c) {
    // The cast matters: a negative char is undefined behaviour for isxdigit.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool is_simple(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), is_hex);
}

bool is_hyphenated(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) {
            return false;
        }
    }
    return true;
}

bool has_urn_prefix(std::string_view text) {
    constexpr std::string_view prefix = "urn:uuid:";
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is folded, since the prefix is already in lower case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_valid(std::string_view text) {
    if (is_simple(text) || is_hyphenated(text)) {
        return true;
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return is_hyphenated(text.substr(1, 36));
    }
    // 9 characters of prefix and 36 of UUID; the exact length keeps both substrings in range.
    if (text.size() == 45 && has_urn_prefix(text)) {
        return is_hyphenated(text.substr(9));
    }
    return false;
}

}  // namespace qm::uuid
