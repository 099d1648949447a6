#include "shell/web/event_listeners.hpp"

#include <algorithm>
#include <limits>

#include "util/call_arguments.hpp"
#include "util/json_decoders.hpp"
#include "util/json_reader.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace qm::shell {

namespace {

// U+2028 and U+2029, which a JSON text may hold raw, replaced by their escapes for script source.
// They can only stand inside a string, where the escape means the same. Both begin with the bytes
// E2 80, which other characters (the en dash) begin with too: the text is copied in runs between
// them, and not at all when neither separator is there.
std::string script_safe(std::string text) {
    constexpr std::string_view lead = "\xE2\x80";
    std::string out;
    std::size_t copied = 0;
    for (auto at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 2)) {
        const char last = at + 2 < text.size() ? text[at + 2] : '\0';
        if (last == '\xA8' || last == '\xA9') {
            out.append(text, copied, at - copied).append(last == '\xA8' ? "\\u2028" : "\\u2029");
            copied = at + 3;
        }
    }
    if (copied == 0) {
        return text;
    }
    out.append(text, copied);
    return out;
}

// In `text`, a JSON text that the reader accepted: the position after the string that begins at
// `at`.
std::size_t after_string(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (text[end] != '"') {
        end += text[end] == '\\' ? 2 : 1;
    }
    return end + 1;
}

// Whether an object in `text`, a JSON text that the reader accepted, names a member "__proto__" (in
// any spelling of escapes): an object literal in script source takes such a member for the
// object's prototype, not for a member, and refuses it twice. Outside strings, a string that a
// colon follows is a member's name.
bool names_prototype(std::string_view text) {
    for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
        const std::size_t end = after_string(text, at);
        const std::size_t next = text.find_first_not_of(" \t\n\r", end);
        if (next != std::string_view::npos && text[next] == ':') {
            const auto name = json::read(text.substr(at, end - at));
            if (name && json::string_equals(*name, "__proto__")) {
                return true;
            }
        }
        at = end;
    }
    return false;
}

// Whether the arrays and objects of `text`, a JSON text that the reader accepted, nest deeper
// than `limit`. Outside strings, every bracket and brace opens or closes one.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t at = text.find_first_of("\"[]{}"); at != std::string_view::npos;
         at = text.find_first_of("\"[]{}", at)) {
        const char c = text[at];
        if (c == '"') {
            at = after_string(text, at);
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else {
            --depth;
        }
        ++at;
    }
    return false;
}

// The largest integer that a JavaScript number holds exactly.
constexpr std::uint64_t largest_callback_id = (std::uint64_t{1} << 53) - 1;

std::expected<std::uint64_t, std::string> decode_callback_id(json::Value value) {
    static const std::string expected =
        "a callback id from 1 to " + std::to_string(largest_callback_id);
    return json::decode_unsigned(value, 1, largest_callback_id, expected);
}

std::expected<std::uint64_t, std::string> decode_event_id(json::Value value) {
    return json::decode_unsigned(value, 0, std::numeric_limits<std::uint64_t>::max(),
                                 "an event id");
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
    auto name = call_argument(arguments, command, "event", json::decode_string);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    if (!is_event_name(*name)) {
        return std::unexpected(invalid_args_text(command, "event",
                                                 "Event name must include only alphanumeric "
                                                 "characters, `-`, `/`, `:` and `_`."));
    }
    const auto callback = call_argument(arguments, command, "handler", decode_callback_id);
    if (!callback) {
        return std::unexpected(callback.error());
    }
    const auto id = next_id_++;
    listeners_[*name].push_back(Listener{id, static_cast<std::int64_t>(*callback)});
    return std::to_string(id);
}

std::expected<std::string, std::string> EventListeners::unlisten(
    const json::ObjectText& arguments) {
    constexpr std::string_view command = "unlisten";
    const auto name = call_argument(arguments, command, "event", json::decode_string);
    if (!name) {
        return std::unexpected(name.error());
    }
    const auto id = call_argument(arguments, command, "eventId", decode_event_id);
    if (!id) {
        return std::unexpected(id.error());
    }
    const auto found = listeners_.find(*name);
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
    // Three literals and a call, nothing else: the name and the ids written here, the payload
    // spliced in once the strict reader has found it to be exactly one JSON value that script
    // source reads as JSON does, and the page's engine parses.
    std::string script = "window.__QUILLMARCH__.__deliver(";
    json::append_string(script, event);
    script.append(",[");
    for (std::size_t i = 0; i < to.size(); ++i) {
        script.append(i == 0 ? "[" : ",[");
        json::append_int(script, to[i].handler);
        script.push_back(',');
        json::append_uint(script, to[i].event_id);
        script.push_back(']');
    }
    script.append("],");
    const std::size_t payload_start = script.size();
    utf8::append_lossy(script, payload);
    const auto value = json::read(std::string_view(script).substr(payload_start));
    if (!value || names_prototype(value->text()) ||
        nests_deeper_than(value->text(), max_payload_depth)) {
        return std::nullopt;
    }
    script.push_back(')');
    return script_safe(std::move(script));
}

}  // namespace qm::shell
