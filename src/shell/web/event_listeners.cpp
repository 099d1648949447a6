#include "shell/web/event_listeners.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shell/web/bridge_call.hpp"
#include "util/utf8.hpp"

namespace qm::shell {

namespace {

using nlohmann::json;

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

}  // namespace

bool is_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::expected<std::string, std::string> EventListeners::listen(std::string_view arguments) {
    constexpr std::string_view command = "listen";
    const auto args = json::parse(arguments, nullptr, false);
    if (!args.contains("event")) {
        return std::unexpected(missing_key_text(command, "event"));
    }
    if (!args["event"].is_string() || !is_event_name(args["event"].get<std::string>())) {
        return std::unexpected(invalid_args_text(command, "event",
                                                 "Event name must include only alphanumeric "
                                                 "characters, `-`, `/`, `:` and `_`."));
    }
    if (!args.contains("handler")) {
        return std::unexpected(missing_key_text(command, "handler"));
    }
    if (!args["handler"].is_number_integer()) {
        return std::unexpected(
            invalid_args_text(command, "handler", "expected an integer callback id"));
    }
    const auto id = next_id_++;
    listeners_[args["event"].get<std::string>()].push_back(
        Listener{id, args["handler"].get<std::int64_t>()});
    return std::to_string(id);
}

std::expected<std::string, std::string> EventListeners::unlisten(std::string_view arguments) {
    constexpr std::string_view command = "unlisten";
    const auto args = json::parse(arguments, nullptr, false);
    if (!args.contains("event")) {
        return std::unexpected(missing_key_text(command, "event"));
    }
    if (!args["event"].is_string()) {
        return std::unexpected(invalid_args_text(command, "event", "expected a string"));
    }
    if (!args.contains("eventId")) {
        return std::unexpected(missing_key_text(command, "eventId"));
    }
    if (!args["eventId"].is_number_unsigned()) {
        return std::unexpected(invalid_args_text(command, "eventId", "expected an event id"));
    }
    const auto found = listeners_.find(args["event"].get<std::string>());
    if (found != listeners_.end()) {
        std::erase_if(found->second, [&](const Listener& listener) {
            return listener.event_id == args["eventId"].get<std::uint64_t>();
        });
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
    const auto value = json::parse(utf8::lossy(payload), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    json deliveries = json::array();
    for (const auto& listener : to) {
        deliveries.push_back(json::array({listener.handler, listener.event_id}));
    }
    // Every part is re-serialised JSON, so the script is three literals and a call, nothing else.
    return script_safe("window.__QUILLMARCH__.__deliver(" + json(std::string(event)).dump() + "," +
                       deliveries.dump() + "," + value.dump() + ")");
}

}  // namespace qm::shell
