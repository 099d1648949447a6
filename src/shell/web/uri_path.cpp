/*
 * Takes the path out of a custom-scheme URI and decodes percent escapes, as two separate steps:
 * uri_path returns a still encoded view into `uri`, valid only as long as that text lives.
 */
#include "shell/web/uri_path.hpp"

#include "util/hex.hpp"

namespace qm::shell {

std::optional<std::string_view> uri_path(std::string_view uri, std::string_view scheme,
                                         std::string_view host) {
    if (!uri.starts_with(scheme) || !uri.substr(scheme.size()).starts_with("://")) {
        return std::nullopt;
    }
    auto rest = uri.substr(scheme.size() + 3);
    if (!rest.starts_with(host)) {
        return std::nullopt;
    }
    rest = rest.substr(host.size());
    // Cut before decoding, so an encoded "%3F" stays part of the path. With no "?" or "#", npos
    // keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) {
        return std::string_view("/");
    }
    if (rest.front() != '/') {
        return std::nullopt;  // another host that merely begins with `host`, or a port
    }
    return rest;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must be there: "%41" has size 3 and passes at i = 0, "%4" is refused.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex_digit_value(text[i + 1]);
        const int low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%2F" gives 2 * 16 + 15 = 47, a "/". The output is not decoded again, so "%252F" yields
        // "%2F".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace qm::shell
