#include "store/settings_json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/decoder_text.hpp"

namespace qm {
namespace {

// The decoders look at the top-level value and at its direct members or elements only; anything
// nested deeper is only ever a wrong type, so of a nested value only its kind is kept.
enum class Kind {
    null,
    boolean,
    signed_integer,
    unsigned_integer,
    floating,
    big_integer,
    string,
    sequence,
    map
};

struct Scalar {
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double floating = 0.0;
    std::string text;  // the string, or the digits of an integer too large for 64 bits
};

struct Member {
    std::string name;
    Scalar value;
};

struct TopLevel {
    Scalar self;
    std::vector<Member> members;  // in the order met; a repeated name appears twice
    std::vector<Scalar> elements;
    std::size_t element_count = 0;  // elements beyond the first few are counted, not kept
};

constexpr std::size_t kept_elements = 8;

std::string unexpected_text(const Scalar& value) {
    switch (value.kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return value.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::signed_integer:
            return "integer `" + std::to_string(value.signed_value) + "`";
        case Kind::unsigned_integer:
            return "integer `" + std::to_string(value.unsigned_value) + "`";
        case Kind::floating:
            return "floating point `" + json::shown_float(value.floating) + "`";
        case Kind::big_integer:
            return "integer `" + value.text + "`";
        case Kind::string:
            return "string " + json::shown_string(value.text);
        case Kind::sequence:
            return "sequence";
        case Kind::map:
            return "map";
    }
    return "value";
}

std::string invalid_type(const Scalar& value, std::string_view expected) {
    return "invalid type: " + unexpected_text(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Scalar& value, std::string_view expected) {
    return "invalid value: " + unexpected_text(value) + ", expected " + std::string(expected);
}

std::expected<bool, std::string> decode_bool(const Scalar& value) {
    if (value.kind != Kind::boolean) {
        return std::unexpected(invalid_type(value, "a boolean"));
    }
    return value.boolean;
}

std::expected<std::string, std::string> decode_string(const Scalar& value) {
    if (value.kind != Kind::string) {
        return std::unexpected(invalid_type(value, "a string"));
    }
    return value.text;
}

// Integers 0 to 4,294,967,295 only; other integers are wrong values, other numbers wrong types.
std::expected<std::uint32_t, std::string> decode_u32(const Scalar& value) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    switch (value.kind) {
        case Kind::unsigned_integer:
            if (value.unsigned_value > max) {
                return std::unexpected(invalid_value(value, "u32"));
            }
            return static_cast<std::uint32_t>(value.unsigned_value);
        case Kind::signed_integer:
            if (value.signed_value < 0 || static_cast<std::uint64_t>(value.signed_value) > max) {
                return std::unexpected(invalid_value(value, "u32"));
            }
            return static_cast<std::uint32_t>(value.signed_value);
        case Kind::big_integer:
            return std::unexpected(invalid_value(value, "u32"));
        default:
            return std::unexpected(invalid_type(value, "u32"));
    }
}

template <class Record>
struct Field {
    std::string_view name;
    std::variant<bool Record::*, std::string Record::*, std::uint32_t Record::*> target;
};

template <class Record>
std::expected<void, std::string> decode_field(const Field<Record>& field, const Scalar& value,
                                              Record& record) {
    return std::visit(
        [&](auto member) -> std::expected<void, std::string> {
            using Value = std::remove_reference_t<decltype(record.*member)>;
            std::expected<Value, std::string> decoded;
            if constexpr (std::is_same_v<Value, bool>) {
                decoded = decode_bool(value);
            } else if constexpr (std::is_same_v<Value, std::string>) {
                decoded = decode_string(value);
            } else {
                decoded = decode_u32(value);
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

template <class Record, std::size_t N>
std::expected<Record, std::string> decode_record(const TopLevel& input, std::string_view name,
                                                 const std::array<Field<Record>, N>& fields) {
    Record record;
    if (input.self.kind == Kind::map) {
        std::array<bool, N> seen{};
        for (const Member& member : input.members) {
            std::size_t index = 0;
            while (index < N && fields[index].name != member.name) {
                ++index;
            }
            if (index == N) {
                return std::unexpected("unknown field `" + member.name + "`, expected " +
                                       expected_names(fields));
            }
            if (seen[index]) {
                return std::unexpected("duplicate field `" + member.name + "`");
            }
            seen[index] = true;
            if (auto decoded = decode_field(fields[index], member.value, record); !decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
        }
        for (std::size_t index = 0; index < N; ++index) {
            if (!seen[index]) {
                return std::unexpected("missing field `" + std::string(fields[index].name) + "`");
            }
        }
        return record;
    }
    if (input.self.kind == Kind::sequence) {
        const std::size_t count = input.element_count;
        for (std::size_t index = 0; index < N && index < count; ++index) {
            if (auto decoded = decode_field(fields[index], input.elements[index], record);
                !decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
        }
        if (count != N) {
            return std::unexpected("invalid length " + std::to_string(count) +
                                   ", expected struct " + std::string(name) + " with " +
                                   std::to_string(N) + " elements");
        }
        return record;
    }
    return std::unexpected(invalid_type(input.self, "struct " + std::string(name)));
}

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

// Reads JSON text into a TopLevel without losing what a parsed document would hide: member names
// that occur twice, and integers written without fraction or exponent that exceed 64 bits (the
// parser hands those over as floating point, but they are refused as wrong values, not types).
// Values nested below the top level's members are skipped, not built.
class TopLevelReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    TopLevel top;
    std::string error;

    bool null() override { return put(Scalar{}); }
    bool boolean(bool value) override {
        Scalar s;
        s.kind = Kind::boolean;
        s.boolean = value;
        return put(std::move(s));
    }
    bool number_integer(number_integer_t value) override {
        Scalar s;
        s.kind = Kind::signed_integer;
        s.signed_value = value;
        return put(std::move(s));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Scalar s;
        s.kind = Kind::unsigned_integer;
        s.unsigned_value = value;
        return put(std::move(s));
    }
    bool number_float(number_float_t value, const string_t& lexeme) override {
        Scalar s;
        if (lexeme.find_first_of(".eE") == std::string::npos) {
            s.kind = Kind::big_integer;
            s.text = lexeme;
        } else {
            s.kind = Kind::floating;
            s.floating = value;
        }
        return put(std::move(s));
    }
    bool string(string_t& value) override {
        Scalar s;
        s.kind = Kind::string;
        if (depth_ <= 1) {
            s.text = std::move(value);
        }
        return put(std::move(s));
    }
    bool binary(binary_t& /*value*/) override {
        Scalar s;
        s.kind = Kind::sequence;
        return put(std::move(s));
    }
    bool start_object(std::size_t /*elements*/) override {
        Scalar s;
        s.kind = Kind::map;
        put(std::move(s));
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1 && top.self.kind == Kind::map) {
            top.members.push_back({std::move(name), Scalar{}});
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t /*elements*/) override {
        Scalar s;
        s.kind = Kind::sequence;
        put(std::move(s));
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& failure) override {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string_view what = failure.what();
        if (const auto end = what.find("] "); what.starts_with("[json.") && end != what.npos) {
            what.remove_prefix(end + 2);
        }
        error = std::string(what);
        return false;
    }

  private:
    // Places a value that starts at the current depth.
    bool put(Scalar value) {
        if (depth_ == 0) {
            top.self = std::move(value);
        } else if (depth_ == 1) {
            if (top.self.kind == Kind::map) {
                top.members.back().value = std::move(value);
            } else {
                if (top.elements.size() < kept_elements) {
                    top.elements.push_back(std::move(value));
                }
                ++top.element_count;
            }
        }
        return true;
    }

    std::size_t depth_ = 0;
};

std::expected<TopLevel, std::string> read_top_level(std::string_view text) {
    TopLevelReader reader;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text, &reader);
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    }
    if (!parsed) {
        return std::unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);
    }
    return std::move(reader.top);
}

}  // namespace

std::expected<Settings, std::string> decode_settings_text(std::string_view text) {
    auto top = read_top_level(text);
    if (!top) {
        return std::unexpected(std::move(top.error()));
    }
    return decode_record(*top, "Settings", settings_fields);
}

std::expected<Retention, std::string> decode_retention_text(std::string_view text) {
    auto top = read_top_level(text);
    if (!top) {
        return std::unexpected(std::move(top.error()));
    }
    return decode_record(*top, "Retention", retention_fields);
}

}  // namespace qm
