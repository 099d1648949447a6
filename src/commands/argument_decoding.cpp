#include "commands/argument_decoding.hpp"

#include <array>
#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>

#include "util/decoder_text.hpp"

namespace qm {
namespace {

using Json = nlohmann::json;

// The parser's message without the library's "[json.exception.parse_error.101] " prefix.
std::string parser_message(const std::exception& failure) {
    std::string_view what = failure.what();
    if (const auto end = what.find("] "); what.starts_with("[json.") && end != what.npos) {
        what.remove_prefix(end + 2);
    }
    return std::string(what);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The scanners below walk text that the parser has already accepted, so they only need to find
// where each token ends.
std::size_t skip_blanks(std::string_view json, std::size_t at) {
    while (at < json.size() && is_blank(json[at])) {
        ++at;
    }
    return at;
}

// `at` is on the opening quote; answers the position after the closing one.
std::size_t end_of_string(std::string_view json, std::size_t at) {
    ++at;
    while (at < json.size() && json[at] != '"') {
        at += json[at] == '\\' ? 2 : 1;
    }
    return at + 1;
}

std::size_t end_of_value(std::string_view json, std::size_t at) {
    if (json[at] == '"') {
        return end_of_string(json, at);
    }
    if (json[at] == '{' || json[at] == '[') {
        std::size_t depth = 0;
        do {
            if (json[at] == '"') {
                at = end_of_string(json, at);
                continue;
            }
            if (json[at] == '{' || json[at] == '[') {
                ++depth;
            } else if (json[at] == '}' || json[at] == ']') {
                --depth;
            }
            ++at;
        } while (depth > 0);
        return at;
    }
    while (at < json.size() && !is_blank(json[at]) && json[at] != ',' && json[at] != '}' &&
           json[at] != ']') {
        ++at;
    }
    return at;
}

std::expected<Json, std::string> parse(std::string_view json) {
    try {
        return Json::parse(json);
    } catch (const std::exception& failure) {
        return std::unexpected(parser_message(failure));
    }
}

// A member name as written, quotes included, decoded to its text.
std::string member_name(std::string_view quoted) {
    if (quoted.find('\\') == quoted.npos) {
        return std::string(quoted.substr(1, quoted.size() - 2));
    }
    auto decoded = parse(quoted);
    return decoded && decoded->is_string() ? decoded->get<std::string>() : std::string(quoted);
}

std::string unexpected_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + json::shown_float(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + json::shown_string(value.get_ref<const std::string&>());
        case Json::value_t::array:
        case Json::value_t::binary:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::discarded:
            break;
    }
    return "value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + unexpected_text(value) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> string_of(Json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(value, "a string"));
    }
    return std::move(value.get_ref<std::string&>());
}

}  // namespace

ArgumentObject ArgumentObject::read(std::string_view json) {
    ArgumentObject object;
    if (!Json::accept(json)) {
        auto parsed = parse(json);
        object.error_ = parsed ? std::string("invalid JSON") : std::move(parsed.error());
        return object;
    }
    std::size_t at = skip_blanks(json, 0);
    if (json[at] != '{') {
        return object;
    }
    at = skip_blanks(json, at + 1);
    while (json[at] == '"') {
        const std::size_t name_end = end_of_string(json, at);
        std::string name = member_name(json.substr(at, name_end - at));
        const std::size_t value_start = skip_blanks(json, skip_blanks(json, name_end) + 1);
        const std::size_t value_end = end_of_value(json, value_start);
        object.members_.emplace_back(std::move(name),
                                     json.substr(value_start, value_end - value_start));
        at = skip_blanks(json, value_end);
        if (json[at] == ',') {
            at = skip_blanks(json, at + 1);
        }
    }
    return object;
}

std::expected<std::optional<std::string_view>, std::string> ArgumentObject::member(
    std::string_view name) const {
    if (!error_.empty()) {
        return std::unexpected(error_);
    }
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->first == name) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::expected<std::string, std::string> decode_string_argument(std::string_view json) {
    auto value = parse(json);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return string_of(*value);
}

std::expected<bool, std::string> decode_boolean_argument(std::string_view json) {
    auto value = parse(json);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if (!value->is_boolean()) {
        return std::unexpected(invalid_type(*value, "a boolean"));
    }
    return value->get<bool>();
}

std::expected<std::vector<std::string>, std::string> decode_string_list_argument(
    std::string_view json) {
    auto value = parse(json);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if (!value->is_array()) {
        return std::unexpected(invalid_type(*value, "a sequence"));
    }
    std::vector<std::string> list;
    list.reserve(value->size());
    for (Json& element : *value) {
        auto text = string_of(element);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        list.push_back(std::move(*text));
    }
    return list;
}

}  // namespace qm
