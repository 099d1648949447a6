// Fuzz target for the bridge's request check and the URI path decoding under it, and for the event
// subscriptions that take a checked call's arguments. Input: the command address's path (what
// follows "ipc://localhost") up to the first line feed, then the body.
//
// Invariants: the path decodes back to what percent-encoding it again gives; a body passes the
// check exactly when the strict parse (strict_oracle.hpp) reads it as an object, and then the call
// carries the body unchanged, read to the same members; a subscription is kept exactly when its
// event name and its callback id are ones the page can send.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/web/bridge_call.hpp"
#include "shell/web/event_listeners.hpp"
#include "shell/web/uri_path.hpp"
#include "strict_oracle.hpp"
#include "util/utf8.hpp"

namespace {

using namespace qm;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::string percent_encode(std::string_view text) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        }
    }
    return out;
}

void check_path_decoding(std::string_view path) {
    const std::string uri = "ipc://localhost" + std::string(path);
    const auto found = shell::uri_path(uri, "ipc", "localhost");
    const std::string_view before_query = path.substr(0, path.find_first_of("?#"));
    if (before_query.empty()) {
        check(found && *found == "/");
    } else {
        check(found.has_value() == before_query.starts_with('/'));
        check(!found || *found == before_query);
    }
    const auto decoded = shell::percent_decode(path);
    if (decoded) {
        check(shell::percent_decode(percent_encode(*decoded)) == decoded);
    }
}

// What the page may subscribe with: an event name of letters, digits, "-", "/", ":" and "_", and
// a callback id from 1 to 2^53 - 1; it unsubscribes with the event's name and a whole event id.
void check_subscription(std::string_view command, const json::ObjectText& arguments,
                        const fuzz::StrictParse& strict) {
    if (strict.read_overflow_as_zero) {
        return;  // the strict parse holds a 0 where the text has a number beyond a double
    }
    const auto& document = strict.document;
    const auto event = document.find("event");
    const bool event_string = event != document.end() && event->is_string();
    shell::EventListeners listeners;
    if (command == "listen") {
        const auto handler = document.find("handler");
        const bool handler_ok = handler != document.end() && handler->is_number_unsigned() &&
                                handler->get<std::uint64_t>() >= 1 &&
                                handler->get<std::uint64_t>() <= (std::uint64_t{1} << 53) - 1;
        const bool event_ok = event_string && shell::is_event_name(event->get<std::string>());
        const auto answer = listeners.listen(arguments);
        check(answer.has_value() == (event_ok && handler_ok));
        if (answer) {
            const auto kept = listeners.listeners_of(event->get<std::string>());
            check(kept.size() == 1 &&
                  static_cast<std::uint64_t>(kept[0].handler) == handler->get<std::uint64_t>());
        }
    } else if (command == "unlisten") {
        const auto id = document.find("eventId");
        const bool id_ok = id != document.end() &&
                           (id->is_number_unsigned() ||
                            (id->is_number_integer() && id->get<std::int64_t>() == 0));  // "-0"
        check(listeners.unlisten(arguments).has_value() == (event_string && id_ok));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view path = input.substr(0, line_end);
    const std::string body(line_end == std::string_view::npos ? std::string_view()
                                                              : input.substr(line_end + 1));
    check_path_decoding(path);
    const auto strict_body = fuzz::strict_parse(body);
    check(fuzz::reader_agrees(body, strict_body));

    const std::string uri = "ipc://localhost" + std::string(path);
    const auto checked = shell::check_bridge_request(shell::BridgeRequest{
        uri, "POST", "app://localhost", true, "app://localhost/index.html", body});
    // An empty body is sent as an empty object.
    static const auto strict_empty_object = fuzz::strict_parse("{}");
    const std::string_view sent = body.empty() ? std::string_view("{}") : std::string_view(body);
    const auto& strict = body.empty() ? strict_empty_object : strict_body;
    const bool object = strict.valid && strict.document.is_object();
    const auto address = shell::uri_path(uri, "ipc", "localhost");
    const auto name = address ? shell::percent_decode(address->substr(1)) : std::nullopt;
    const bool name_ok = name && !name->empty() && utf8::is_valid(*name);
    if (!checked) {
        check(!name_ok || !object || checked.error().status == 413);
        return 0;
    }
    check(name_ok && *name == checked->name && object);
    check(checked->arguments == sent && checked->arguments.is_object());
    check(fuzz::same_value(*json::read(checked->arguments.text()), strict.document));
    if (const auto plugin = shell::split_plugin_command(checked->name);
        plugin && plugin->plugin == "event") {
        check_subscription(plugin->command, checked->arguments, strict);
    }
    return 0;
}
