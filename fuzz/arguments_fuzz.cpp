// Fuzz target for the commands' argument decoding, through Invocation as the commands take their
// inputs. Input: one byte that picks the command ('a' the first of those below, 'b' the second,
// and so on, round), then the argument object's text as the bridge would hand it on.
//
// Invariants: inputs are taken exactly when the text is a JSON object under the strict parse
// (strict_oracle.hpp) whose members have the types the command takes; what is taken equals the
// strict parse's members; a record taken makes the round trip through its JSON form; a refusal
// names one of the command's keys and the command.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/invocation.hpp"
#include "store/settings_json.hpp"
#include "strict_oracle.hpp"

namespace {

using namespace qm;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The desktop is never reached: the JSON arguments are all that is taken.
class NoDesktop final : public Application {
  public:
    std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
    const AppHandle& handle() const override { return handle_; }
    rt::Runtime& runtime() override { std::abort(); }
    KeySynthesiserFactory& key_synthesisers() override { std::abort(); }
    void run_on_main_thread(std::move_only_function<void()>) override { std::abort(); }
    std::expected<void, WindowError> hide() override { std::abort(); }
    void exit(int) override { std::abort(); }

  private:
    AppHandle handle_;
};

class KeptAnswer final : public Responder {
  public:
    explicit KeptAnswer(std::string& refusal) : refusal_(refusal) {}
    void resolve(std::string) override { std::abort(); }
    void resolve_shared(std::shared_ptr<const std::string>) override { std::abort(); }
    void reject_json(std::string) override { std::abort(); }
    void reject_text(std::string text) override { refusal_ = std::move(text); }

  private:
    std::string& refusal_;
};

const nlohmann::json* member_of(const fuzz::StrictParse& strict, std::string_view key) {
    if (!strict.valid || !strict.document.is_object()) {
        return nullptr;
    }
    const auto found = strict.document.find(std::string(key));
    return found == strict.document.end() ? nullptr : &*found;
}

bool is_text(const nlohmann::json* value) {
    return value != nullptr && value->is_string();
}

bool is_text_list(const nlohmann::json* value) {
    if (value == nullptr || !value->is_array()) {
        return false;
    }
    for (const auto& element : *value) {
        if (!element.is_string()) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> text_list(const nlohmann::json& value) {
    std::vector<std::string> list;
    for (const auto& element : value) {
        list.push_back(element.get<std::string>());
    }
    return list;
}

// A record the decoder took holds the strict parse's values, in its object or its array form.
template <class Record, class Fields>
bool record_matches(const Record& record, const nlohmann::json& value, const Fields& fields) {
    std::size_t index = 0;
    for (const auto& [name, get] : fields) {
        const nlohmann::json& given = value.is_array() ? value.at(index) : value.at(name);
        if (get(record) != given) {
            return false;
        }
        ++index;
    }
    return value.size() == fields.size();
}

const auto settings_fields =
    std::to_array<std::pair<const char*, nlohmann::json (*)(const Settings&)>>({
        {"captureImages", [](const Settings& s) { return nlohmann::json(s.capture_images); }},
        {"pasteSeparator", [](const Settings& s) { return nlohmann::json(s.paste_separator); }},
        {"windowWidth", [](const Settings& s) { return nlohmann::json(s.window_width); }},
        {"windowHeight", [](const Settings& s) { return nlohmann::json(s.window_height); }},
        {"stageSelection", [](const Settings& s) { return nlohmann::json(s.stage_selection); }},
        {"showShortcutBar", [](const Settings& s) { return nlohmann::json(s.show_shortcut_bar); }},
    });

const auto retention_fields =
    std::to_array<std::pair<const char*, nlohmann::json (*)(const Retention&)>>({
        {"maxItems", [](const Retention& r) { return nlohmann::json(r.max_items); }},
        {"maxAgeDays", [](const Retention& r) { return nlohmann::json(r.max_age_days); }},
    });

// Takes `inputs` as the command `name` does and holds the outcome against the strict parse;
// `expect` says whether the strict parse's members have the types taken, and `matches` whether
// the values taken equal them.
template <class Expect, class Matches, class... Inputs>
void take(std::string_view name, const std::string& text, Expect expect, Matches matches,
          const Inputs&... inputs) {
    NoDesktop app;
    std::string refusal;
    CommandCall call{std::string(name), text, nullptr, std::make_unique<KeptAnswer>(refusal)};
    Invocation invocation(app, call);
    const auto taken = invocation.take(inputs...);
    const auto strict = fuzz::strict_parse(text);
    check(call.arguments.is_object() == (strict.valid && strict.document.is_object()));
    if (taken) {
        check(refusal.empty() && strict.valid &&
              std::apply(matches, std::tuple_cat(std::tie(strict), *taken)));
        return;
    }
    bool names_a_key = false;
    for (const std::string_view key : {inputs.key...}) {
        names_a_key =
            names_a_key || refusal.starts_with("invalid args `" + std::string(key) +
                                               "` for command `" + std::string(name) + "`: ");
    }
    check(names_a_key);
    // Overflowing numbers and repeated names inside a record are what only our side sees.
    check(strict.read_overflow_as_zero || !expect(strict));
}

void take_command(unsigned pick, const std::string& text) {
    const auto text_at = [](std::string_view key) {
        return [key](const fuzz::StrictParse& s) { return is_text(member_of(s, key)); };
    };
    switch (pick % 9) {
        case 0:
            return take(
                "capture_text", text, text_at("text"),
                [](const fuzz::StrictParse& s, const std::string& t) {
                    return *member_of(s, "text") == t;
                },
                TextArgument{"text"});
        case 1:
            return take(
                "edit_text", text,
                [](const fuzz::StrictParse& s) {
                    return is_text(member_of(s, "id")) && is_text(member_of(s, "text"));
                },
                [](const fuzz::StrictParse& s, const std::string& id, const std::string& t) {
                    return *member_of(s, "id") == id && *member_of(s, "text") == t;
                },
                TextArgument{"id"}, TextArgument{"text"});
        case 2:
        case 7:
        case 8: {
            constexpr std::string_view names[] = {"delete_history", "stage_selection",
                                                  "paste_entries"};
            return take(
                names[pick % 9 == 2 ? 0 : pick % 9 - 6], text,
                [](const fuzz::StrictParse& s) { return is_text_list(member_of(s, "ids")); },
                [](const fuzz::StrictParse& s, const std::vector<std::string>& ids) {
                    return is_text_list(member_of(s, "ids")) &&
                           text_list(*member_of(s, "ids")) == ids;
                },
                TextListArgument{"ids"});
        }
        case 3:
            return take(
                "set_pinned", text,
                [](const fuzz::StrictParse& s) {
                    const auto* pinned = member_of(s, "pinned");
                    return is_text(member_of(s, "id")) && pinned && pinned->is_boolean();
                },
                [](const fuzz::StrictParse& s, const std::string& id, bool pinned) {
                    return *member_of(s, "id") == id && *member_of(s, "pinned") == pinned;
                },
                TextArgument{"id"}, BooleanArgument{"pinned"});
        case 4:
            return take(
                "clear_history", text,
                [](const fuzz::StrictParse& s) {
                    const auto* include = member_of(s, "includePinned");
                    return include && include->is_boolean();
                },
                [](const fuzz::StrictParse& s, bool include) {
                    return *member_of(s, "includePinned") == include;
                },
                BooleanArgument{"includePinned"});
        case 5:
            // Whether a record is well-formed depends on names that repeat, which the strict
            // parse cannot see: only what was taken is held against it.
            return take(
                "set_settings", text, [](const fuzz::StrictParse&) { return false; },
                [](const fuzz::StrictParse& s, const Settings& settings) {
                    const auto again = decode_settings_text(settings.to_json());
                    return again && *again == settings &&
                           record_matches(settings, *member_of(s, "settings"), settings_fields);
                },
                SettingsArgument{"settings"});
        default:
            return take(
                "set_retention", text, [](const fuzz::StrictParse&) { return false; },
                [](const fuzz::StrictParse& s, const Retention& retention) {
                    const auto again = decode_retention_text(retention.to_json());
                    return again && *again == retention &&
                           record_matches(retention, *member_of(s, "retention"), retention_fields);
                },
                RetentionArgument{"retention"});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned pick = static_cast<unsigned char>(data[0] - 'a');
    take_command(pick, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
