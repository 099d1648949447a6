#include "shell/web/event_listeners.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "shell/web/bridge_call.hpp"
#include "util/decoder_text.hpp"
#include "util/utf8.hpp"

namespace qm::shell {

namespace {

using Json = nlohmann::json;

// Replaces U+2028 and U+2029, which a JSON text may hold raw, by their escapes for script source.
std::string script_safe(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
            out += "\\u2028";
            i += 2;
        } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The largest integer that a JavaScript number holds exactly.
constexpr std::uint64_t largest_callback_id = (std::uint64_t{1} << 53) - 1;

// The member `key` of a plug-in command's arguments, or the shell's refusal for it.
std::expected<json::Value, std::string> required_member(const json::ObjectText& arguments,
                                                        std::string_view command,
                                                        std::string_view key) {
    const auto member = arguments.member(key);
    if (!member) {
        return std::unexpected(invalid_args_text(command, key, member.error()));
    }
    if (!*member) {
        return std::unexpected(missing_key_text(command, key));
    }
    return **member;
}

// An integer written without fraction or exponent, from 0 to `largest`; nothing for any other
// value.
std::optional<std::uint64_t> whole_number(json::Value value, std::uint64_t largest) {
    if (value.kind() != json::Kind::number) {
        return std::nullopt;
    }
    const json::Number number = json::number_of(value);
    if (number.form != json::Number::Form::integer || number.negative ||
        number.magnitude > largest) {
        return std::nullopt;
    }
    return number.magnitude;
}

}  // namespace

bool is_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::expected<std::string, std::string> EventListeners::listen(const json::ObjectText& arguments) {
    constexpr std::string_view command = "listen";
    const auto event = required_member(arguments, command, "event");
    if (!event) {
        return std::unexpected(event.error());
    }
    const std::string name =
        event->kind() == json::Kind::string ? json::string_of(*event) : std::string();
    if (!is_event_name(name)) {
        return std::unexpected(invalid_args_text(command, "event",
                                                 "Event name must include only alphanumeric "
                                                 "characters, `-`, `/`, `:` and `_`."));
    }
    const auto handler = required_member(arguments, command, "handler");
    if (!handler) {
        return std::unexpected(handler.error());
    }
    if (handler->kind() != json::Kind::number ||
        json::number_of(*handler).form == json::Number::Form::floating) {
        return std::unexpected(
            invalid_args_text(command, "handler", "expected an integer callback id"));
    }
    const auto callback = whole_number(*handler, largest_callback_id);
    if (!callback || *callback == 0) {
        return std::unexpected(invalid_args_text(
            command, "handler",
            json::invalid_value(*handler,
                                "a callback id from 1 to " + std::to_string(largest_callback_id))));
    }
    const auto id = next_id_++;
    listeners_[name].push_back(Listener{id, static_cast<std::int64_t>(*callback)});
    return std::to_string(id);
}

std::expected<std::string, std::string> EventListeners::unlisten(
    const json::ObjectText& arguments) {
    constexpr std::string_view command = "unlisten";
    const auto event = required_member(arguments, command, "event");
    if (!event) {
        return std::unexpected(event.error());
    }
    if (event->kind() != json::Kind::string) {
        return std::unexpected(invalid_args_text(command, "event", "expected a string"));
    }
    const auto event_id = required_member(arguments, command, "eventId");
    if (!event_id) {
        return std::unexpected(event_id.error());
    }
    const auto id = whole_number(*event_id, std::numeric_limits<std::uint64_t>::max());
    if (!id) {
        return std::unexpected(invalid_args_text(command, "eventId", "expected an event id"));
    }
    const auto found = listeners_.find(json::string_of(*event));
    if (found != listeners_.end()) {
        std::erase_if(found->second,
                      [&](const Listener& listener) { return listener.event_id == *id; });
        if (found->second.empty()) {
            listeners_.erase(found);
        }
    }
    return std::string("null");
}

std::vector<EventListeners::Listener> EventListeners::listeners_of(std::string_view event) const {
    const auto found = listeners_.find(event);
    return found == listeners_.end() ? std::vector<Listener>{} : found->second;
}

std::optional<std::string> event_delivery_script(std::string_view event,
                                                 const std::vector<EventListeners::Listener>& to,
                                                 std::string_view payload) {
    const auto value = Json::parse(utf8::lossy(payload), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    Json deliveries = Json::array();
    for (const auto& listener : to) {
        deliveries.push_back(Json::array({listener.handler, listener.event_id}));
    }
    // Every part is re-serialised JSON, so the script is three literals and a call, nothing else.
    return script_safe("window.__QUILLMARCH__.__deliver(" + Json(std::string(event)).dump() + "," +
                       deliveries.dump() + "," + value.dump() + ")");
}

}  // namespace qm::shell
