/*
 * Turns JSON into a Settings or Retention record, driven by one table per record that pairs a JSON
 * name with the member it fills. A value goes through decode_record, which picks the object or the
 * array form; both hand single values to decode_field, and the first refusal ends the work with
 * its text. A record is returned only when every field in its table was decoded, so callers do not
 * see a half-filled one. The text entry points parse first and then follow the same path.
 */
#include "store/settings_json.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "util/decoder_text.hpp"
#include "util/json_decoders.hpp"

namespace qm {
namespace {

// The member pointer's type selects the decoder, so a member of another type needs a new
// alternative in the variant and a branch in decode_field.
template <class Record>
struct Field {
    std::string_view name;
    std::variant<bool Record::*, std::string Record::*, std::uint32_t Record::*> target;
};

template <class Record>
std::expected<void, std::string> decode_field(const Field<Record>& field, json::Value value,
                                              Record& record) {
    // The lambda is compiled once for each alternative, and if constexpr keeps the one decoder
    // that fits the member's type. The record is written after decoding succeeds, so a refusal
    // leaves the member as it was.
    return std::visit(
        [&](auto member) -> std::expected<void, std::string> {
            using Target = std::remove_reference_t<decltype(record.*member)>;
            std::expected<Target, std::string> decoded;
            if constexpr (std::is_same_v<Target, bool>) {
                decoded = json::decode_bool(value);
            } else if constexpr (std::is_same_v<Target, std::string>) {
                decoded = json::decode_string(value);
            } else {
                decoded = json::decode_u32(value);
            }
            if (!decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
            record.*member = std::move(*decoded);
            return {};
        },
        field.target);
}

// The names a record expects, as the unknown-field refusal lists them: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
template <class Record, std::size_t N>
std::string expected_names(const std::array<Field<Record>, N>& fields) {
    std::string names = N > 2 ? "one of " : "";
    for (std::size_t index = 0; index < N; ++index) {
        if (index > 0) {
            names.append(N == 2 ? " or " : ", ");
        }
        names.append("`").append(fields[index].name).append("`");
    }
    return names;
}

// Members in the order written, each decoded as it comes: the first refusal met is the one given.
// The text itself, not a parsed document, is what is walked, so a name that occurs twice is seen
// twice and refused.
template <class Record, std::size_t N>
std::expected<Record, std::string> decode_object(json::Value object,
                                                 const std::array<Field<Record>, N>& fields) {
    Record record;
    std::array<bool, N> seen{};
    json::Children members(object);
    while (const auto member = members.next()) {
        // A linear search over the table; index ends at N when no name matches.
        std::size_t index = 0;
        while (index < N && !json::string_equals(*member->name, fields[index].name)) {
            ++index;
        }
        if (index == N) {
            return std::unexpected("unknown field `" + json::string_of(*member->name) +
                                   "`, expected " + expected_names(fields));
        }
        if (seen[index]) {
            return std::unexpected("duplicate field `" + std::string(fields[index].name) + "`");
        }
        seen[index] = true;
        if (auto decoded = decode_field(fields[index], member->value, record); !decoded) {
            return std::unexpected(std::move(decoded.error()));
        }
    }
    // Gaps are looked for in table order, not input order: an empty object sent for Settings gives
    // "missing field `captureImages`", the first of the six.
    for (std::size_t index = 0; index < N; ++index) {
        if (!seen[index]) {
            return std::unexpected("missing field `" + std::string(fields[index].name) + "`");
        }
    }
    return record;
}

// The values in field order; every element is counted, those beyond the fields only counted.
template <class Record, std::size_t N>
std::expected<Record, std::string> decode_array(json::Value array, std::string_view name,
                                                const std::array<Field<Record>, N>& fields) {
    Record record;
    std::size_t count = 0;
    json::Children elements(array);
    while (const auto element = elements.next()) {
        // Seven elements for Settings are counted to the end and give "invalid length 7, expected
        // struct Settings with 6 elements"; a bad value among the first six is reported before the
        // length.
        if (count < N) {
            if (auto decoded = decode_field(fields[count], element->value, record); !decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
        }
        ++count;
    }
    if (count != N) {
        return std::unexpected("invalid length " + std::to_string(count) + ", expected struct " +
                               std::string(name) + " with " + std::to_string(N) + " elements");
    }
    return record;
}

// The name serves the refusals alone: a wrong array length, or a value that is neither object nor
// array.
template <class Record, std::size_t N>
std::expected<Record, std::string> decode_record(json::Value value, std::string_view name,
                                                 const std::array<Field<Record>, N>& fields) {
    switch (value.kind()) {
        case json::Kind::object:
            return decode_object(value, fields);
        case json::Kind::array:
            return decode_array(value, name, fields);
        default:
            return std::unexpected(json::invalid_type(value, "struct " + std::string(name)));
    }
}

// The order is part of the input format: decode_array assigns by position, and the messages list
// the names in this order. A new member of Settings needs an entry here and a larger count, or
// decoding would leave it at its default.
const std::array<Field<Settings>, 6> settings_fields{{
    {"captureImages", &Settings::capture_images},
    {"pasteSeparator", &Settings::paste_separator},
    {"windowWidth", &Settings::window_width},
    {"windowHeight", &Settings::window_height},
    {"stageSelection", &Settings::stage_selection},
    {"showShortcutBar", &Settings::show_shortcut_bar},
}};

const std::array<Field<Retention>, 2> retention_fields{{
    {"maxItems", &Retention::max_items},
    {"maxAgeDays", &Retention::max_age_days},
}};

}  // namespace

std::expected<Settings, std::string> decode_settings(json::Value value) {
    return decode_record(value, "Settings", settings_fields);
}

std::expected<Retention, std::string> decode_retention(json::Value value) {
    return decode_record(value, "Retention", retention_fields);
}

// Text that the reader refuses is answered with the reader's own message, before any field is
// looked at.
std::expected<Settings, std::string> decode_settings_text(std::string_view text) {
    const auto value = json::read(text);
    if (!value) {
        return std::unexpected(value.error());
    }
    return decode_settings(*value);
}

std::expected<Retention, std::string> decode_retention_text(std::string_view text) {
    const auto value = json::read(text);
    if (!value) {
        return std::unexpected(value.error());
    }
    return decode_retention(*value);
}

}  // namespace qm
