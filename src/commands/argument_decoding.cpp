/*
 * Turns one JSON value into a string, a boolean or a list of strings, checking its kind first and
 * returning a message when it does not fit.
 */
#include "commands/argument_decoding.hpp"

#include "util/decoder_text.hpp"

namespace qm {

std::expected<std::string, std::string> decode_string_argument(json::Value value) {
    if (value.kind() != json::Kind::string) {
        return std::unexpected(json::invalid_type(value, "a string"));
    }
    return json::string_of(value);
}

std::expected<bool, std::string> decode_boolean_argument(json::Value value) {
    if (value.kind() != json::Kind::boolean) {
        return std::unexpected(json::invalid_type(value, "a boolean"));
    }
    // The kind check leaves `true` and `false` as the possible texts, so one comparison settles
    // it.
    return value.text() == "true";
}

std::expected<std::vector<std::string>, std::string> decode_string_list_argument(
    json::Value value) {
    if (value.kind() != json::Kind::array) {
        return std::unexpected(json::invalid_type(value, "a sequence"));
    }
    std::vector<std::string> list;
    json::Children elements(value);
    while (const auto element = elements.next()) {
        // The first element that is not a string ends the decoding: ["a", 1] gives the message
        // about 1 and no partial list, while an empty array gives an empty list.
        auto text = decode_string_argument(element->value);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        list.push_back(std::move(*text));
    }
    return list;
}

}  // namespace qm
