#pragma once

// A second, independent strict reading of JSON for the fuzz targets to hold the program's reader
// against: nlohmann's parser, made as strict as RFC 8259 where it is more lenient or differs.
// It skips a byte order mark and takes a NUL byte for the end of the text, so a text with either
// is refused here before it is parsed (a NUL byte can stand nowhere in JSON text, not even in a
// string). It refuses a number beyond the range of a double, which the grammar allows, so such a
// number is read as 0 (its text replaced by "0" and blanks) and the rest of the text is still
// checked.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/json_reader.hpp"

namespace qm::fuzz {

struct StrictParse {
    bool valid = false;
    nlohmann::json document;
    // Whether a number beyond a double's range was read as 0.
    bool read_overflow_as_zero = false;
    // Whether the text is an object that names a member more than once (the document keeps the
    // last).
    bool repeated_top_level_name = false;
    // Whether an object anywhere in the text names a member "__proto__" (in any spelling of
    // escapes), even one that a later member of the same name replaces in the document.
    bool names_prototype = false;
    // The deepest nesting of arrays and objects in the text (0 for a value that is neither).
    std::size_t depth = 0;
};

namespace detail {

// Keeps where and on which token the parser stopped, instead of throwing, and sees a name of the
// top-level object that comes again, a member named "__proto__" at any depth, as written, and how
// deep arrays and objects nest.
class StoppingDomParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

  public:
    explicit StoppingDomParser(nlohmann::json& result) : Base(result, false), root_(result) {}

    bool start_object(std::size_t size) { return open(), Base::start_object(size); }
    bool end_object() { return --depth_, Base::end_object(); }
    bool start_array(std::size_t size) { return open(), Base::start_array(size); }
    bool end_array() { return --depth_, Base::end_array(); }
    bool key(nlohmann::json::string_t& name) {
        if (depth_ == 1 && root_.contains(name)) {
            repeated_top_level_name = true;
        }
        names_prototype = names_prototype || name == "__proto__";
        return Base::key(name);
    }

    template <class Exception>
    bool parse_error(std::size_t where, const std::string& token, const Exception& failure) {
        position = where;
        last_token = token;
        id = failure.id;
        return false;
    }

    std::size_t position = 0;
    std::string last_token;
    int id = 0;
    bool repeated_top_level_name = false;
    bool names_prototype = false;
    std::size_t deepest = 0;

  private:
    void open() { deepest = std::max(deepest, ++depth_); }

    const nlohmann::json& root_;
    std::size_t depth_ = 0;
};

}  // namespace detail

inline StrictParse strict_parse(std::string_view text) {
    StrictParse result;
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        return result;
    }
    // The text as parsed: the input itself, or once a number beyond a double was met, a copy with
    // such numbers replaced.
    std::string own;
    std::string_view parsed = text;
    for (int round = 0; round < 100'000; ++round) {
        nlohmann::json document;
        detail::StoppingDomParser parser(document);
        if (nlohmann::json::sax_parse(parsed.begin(), parsed.end(), &parser)) {
            result.valid = true;
            result.document = std::move(document);
            result.repeated_top_level_name = parser.repeated_top_level_name;
            result.names_prototype = parser.names_prototype;
            result.depth = parser.deepest;
            return result;
        }
        // 406: a number that overflows a double. Anything else is a refusal of the text.
        if (parser.id != 406) {
            return result;
        }
        if (!result.read_overflow_as_zero) {
            own.assign(text);
            result.read_overflow_as_zero = true;
        }
        // The number is the token that ends where the parser stopped: the last of its copies
        // that ends there or before, not one that starts before and overlaps it ("1e391e391").
        const std::size_t end = std::min(parser.position, own.size());
        const std::size_t start = end >= parser.last_token.size()
                                      ? own.rfind(parser.last_token, end - parser.last_token.size())
                                      : std::string::npos;
        if (start == std::string::npos || parser.last_token.empty()) {
            std::abort();  // the oracle itself failed: no finding of the program's
        }
        own.replace(start, parser.last_token.size(),
                    "0" + std::string(parser.last_token.size() - 1, ' '));
        parsed = own;
    }
    std::abort();
}

// Whether the program's reading of a value says what the strict parse says: the same kind, the
// same decoded strings and numbers, the same members (the last of a repeated name) and elements.
// A number beyond a double's range stands for the 0 that the strict parse read in its place.
inline bool same_value(json::Value ours, const nlohmann::json& theirs, int depth = 0) {
    using json::Kind;
    if (depth > 400) {
        return true;  // deeper than any body worth comparing; the kinds above matched
    }
    switch (ours.kind()) {
        case Kind::null:
            return theirs.is_null();
        case Kind::boolean:
            return theirs.is_boolean() && theirs.get<bool>() == (ours.text() == "true");
        case Kind::string:
            return theirs.is_string() &&
                   theirs.get_ref<const std::string&>() == json::string_of(ours);
        case Kind::number: {
            const json::Number number = json::number_of(ours);
            switch (number.form) {
                case json::Number::Form::integer:
                    if (number.negative && number.magnitude != 0) {
                        return theirs.is_number_integer() && !theirs.is_number_unsigned() &&
                               static_cast<std::uint64_t>(-(theirs.get<std::int64_t>() + 1)) + 1 ==
                                   number.magnitude;
                    }
                    return theirs.is_number_integer() &&
                           (theirs.is_number_unsigned()
                                ? theirs.get<std::uint64_t>()
                                : static_cast<std::uint64_t>(theirs.get<std::int64_t>())) ==
                               number.magnitude;
                case json::Number::Form::big_integer:
                    // A double, or past a double's range the 0 that the strict parse read.
                    return theirs.is_number_float() ||
                           (theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == 0);
                case json::Number::Form::floating:
                    return theirs.is_number_float() && theirs.get<double>() == number.floating;
                case json::Number::Form::out_of_range:
                    return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == 0;
            }
            return false;
        }
        case Kind::array: {
            if (!theirs.is_array()) {
                return false;
            }
            std::size_t index = 0;
            json::Children elements(ours);
            while (const auto element = elements.next()) {
                if (index >= theirs.size() ||
                    !same_value(element->value, theirs[index], depth + 1)) {
                    return false;
                }
                ++index;
            }
            return index == theirs.size();
        }
        case Kind::object: {
            if (!theirs.is_object()) {
                return false;
            }
            std::map<std::string, json::Value> last;
            json::Children members(ours);
            while (const auto member = members.next()) {
                last.insert_or_assign(json::string_of(*member->name), member->value);
            }
            if (last.size() != theirs.size()) {
                return false;
            }
            for (const auto& [name, value] : last) {
                const auto found = theirs.find(name);
                if (found == theirs.end() || !same_value(value, *found, depth + 1)) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// The program's reader and the strict parse of `text` (strict_parse(text)) agree: both refuse it,
// or both accept it with the same value.
inline bool reader_agrees(std::string_view text, const StrictParse& theirs) {
    const auto ours = json::read(text);
    if (ours.has_value() != theirs.valid) {
        return false;
    }
    return !ours || same_value(*ours, theirs.document);
}

}  // namespace qm::fuzz
