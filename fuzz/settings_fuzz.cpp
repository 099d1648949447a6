// Fuzz target for decode_settings_text and decode_retention_text: the whole input is the text,
// given to both.
//
// Invariants: a record is decoded exactly when the strict parse (strict_oracle.hpp) reads the
// text as the record's object (its six or two names, each once, values of the right types) or
// as the array of its values; the record holds the strict parse's values and makes the round
// trip through its JSON form.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "store/settings_json.hpp"
#include "strict_oracle.hpp"

namespace {

using namespace qm;

// Unlike assert, this still aborts when NDEBUG is defined.
void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

enum class Type { boolean, text, u32 };

struct Field {
    const char* name;
    Type type;
};

// The order counts: it is the order of the values in the array form, and settings_value picks its
// member by the same index.
constexpr Field settings_fields[] = {
    {"captureImages", Type::boolean},  {"pasteSeparator", Type::text},
    {"windowWidth", Type::u32},        {"windowHeight", Type::u32},
    {"stageSelection", Type::boolean}, {"showShortcutBar", Type::boolean},
};
constexpr Field retention_fields[] = {{"maxItems", Type::u32}, {"maxAgeDays", Type::u32}};

bool has_type(const nlohmann::json& value, Type type) {
    switch (type) {
        case Type::boolean:
            return value.is_boolean();
        case Type::text:
            return value.is_string();
        case Type::u32:
            // Up to 4294967295 fits; 4294967296 does not.
            if (value.is_number_unsigned()) {
                return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
            }
            // Negative integers end up here, and the parser stores -0 as a signed 0, so -0 passes
            // and -1 fails. A number written 1.0 is a float and fails too.
            return value.is_number_integer() && value.get<std::int64_t>() == 0;  // "-0"
    }
    return false;
}

// Tells whether a decoder has to accept the strict document, in either of its two forms. It is
// asked when a decoder has refused the text, to show that the refusal was right.
template <std::size_t N>
bool fits(const nlohmann::json& value, const Field (&fields)[N]) {
    if (value.is_array()) {
        if (value.size() != N) {
            return false;
        }
        for (std::size_t index = 0; index < N; ++index) {
            if (!has_type(value[index], fields[index].type)) {
                return false;
            }
        }
        return true;
    }
    // With exactly N members and each of the N names found below, no unknown name can be present.
    if (!value.is_object() || value.size() != N) {
        return false;
    }
    for (const Field& field : fields) {
        const auto found = value.find(field.name);
        if (found == value.end() || !has_type(*found, field.type)) {
            return false;
        }
    }
    return true;
}

// Compares each decoded member with the value at its index or under its name. Numbers compare by
// value across json's signed and unsigned types, so a -0 in the text equals a decoded 0. A missing
// element or name makes at() throw, which ends the run as a failed check does.
template <class Record, std::size_t N, class Get>
bool holds(const Record& record, const nlohmann::json& value, const Field (&fields)[N], Get get) {
    for (std::size_t index = 0; index < N; ++index) {
        const nlohmann::json& given =
            value.is_array() ? value.at(index) : value.at(fields[index].name);
        if (get(record, index) != given) {
            return false;
        }
    }
    return true;
}

nlohmann::json settings_value(const Settings& s, std::size_t index) {
    switch (index) {
        case 0:
            return s.capture_images;
        case 1:
            return s.paste_separator;
        case 2:
            return s.window_width;
        case 3:
            return s.window_height;
        case 4:
            return s.stage_selection;
        default:
            return s.show_shortcut_bar;
    }
}

// Index 0 is maxItems and 1 is maxAgeDays, as in retention_fields.
nlohmann::json retention_value(const Retention& r, std::size_t index) {
    return index == 0 ? r.max_items : r.max_age_days;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto strict = fuzz::strict_parse(text);
    // Comes before the decoders, so a disagreement about the JSON itself stops the run here.
    check(fuzz::reader_agrees(text, strict));
    // The document hides both cases: 1e999 appears as 0, and
    // {"maxItems":1,"maxItems":2,"maxAgeDays":3} as two members. fits would take either for a good
    // record, yet the decoders must refuse such texts.
    const bool comparable =
        strict.valid && !strict.read_overflow_as_zero && !strict.repeated_top_level_name;

    const auto settings = decode_settings_text(text);
    if (settings) {
        check(comparable && holds(*settings, strict.document, settings_fields, settings_value));
        check(decode_settings_text(settings->to_json()) == settings);
    } else {
        // A refusal needs a message, and a text that gave no record to decode.
        check(!settings.error().empty() &&
              (!comparable || !fits(strict.document, settings_fields)));
    }

    const auto retention = decode_retention_text(text);
    if (retention) {
        check(comparable && holds(*retention, strict.document, retention_fields, retention_value));
        check(decode_retention_text(retention->to_json()) == retention);
    } else {
        check(!retention.error().empty() &&
              (!comparable || !fits(strict.document, retention_fields)));
    }
    return 0;
}
