#include "util/decoder_text.hpp"

#include <array>
#include <charconv>

namespace qm::json {

std::string shown_float(double value) {
    std::array<char, 512> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed);
    if (ec != std::errc()) {
        return std::to_string(value);
    }
    std::string text(buffer.data(), end);
    if (text.find('.') == std::string::npos) {
        text.append(".0");
    }
    return text;
}

std::string shown_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\0':
                out.append("\\0");
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    constexpr std::string_view digits = "0123456789abcdef";
                    out.append("\\u{");
                    if (byte >= 0x10) {
                        out.push_back(digits[byte >> 4]);
                    }
                    out.push_back(digits[byte & 0xf]);
                    out.push_back('}');
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace qm::json
