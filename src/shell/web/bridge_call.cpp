/*
 * Decides whether a page request may become a command call. The checks run from cheap to costly:
 * sender, method, address, command name, body size and only then the JSON parse, and the first
 * that fails supplies the response. Splitting a plug-in command into its parts is a separate step
 * on the accepted name.
 */
#include "shell/web/bridge_call.hpp"

#include "shell/web/uri_path.hpp"
#include "util/utf8.hpp"

namespace qm::shell {

namespace {

constexpr std::string_view page_origin = "app://localhost";

SchemeResponse refuse(std::string text) {
    return SchemeResponse::text(400, std::move(text));
}

}  // namespace

std::expected<PageCall, SchemeResponse> check_bridge_request(BridgeRequest request) {
    if (!request.from_own_view || !request.view_uri.starts_with("app://localhost/")) {
        return std::unexpected(SchemeResponse::text(403, "calls are accepted only from the page"));
    }
    // A request without an Origin header passes; one that is present must match exactly.
    if (request.origin && *request.origin != page_origin) {
        return std::unexpected(SchemeResponse::text(403, "calls are accepted only from the page"));
    }
    if (request.method != "POST") {
        return std::unexpected(refuse("calls must be POST requests"));
    }
    // Tested apart from the name, which parses the address again, so that a wrong address gets its
    // own text.
    if (!uri_path(request.uri, "ipc", "localhost")) {
        return std::unexpected(refuse("malformed command address"));
    }
    auto name = bridge_command_name(request.uri);
    if (!name) {
        return std::unexpected(refuse("command name missing or malformed"));
    }
    if (request.body.size() > max_bridge_body) {
        return std::unexpected(SchemeResponse::text(413, "request body exceeds 32 MiB"));
    }
    // Moves the body out of the request, so the size check has to come before this.
    json::ObjectText arguments(request.body.empty() ? std::string("{}") : std::move(request.body));
    if (!arguments.is_object()) {
        std::string text =
            "invalid args for command `" + *name + "`: the arguments are not a JSON object";
        if (!arguments.error().empty()) {
            text.append(" (").append(arguments.error()).append(")");
        }
        return std::unexpected(refuse(std::move(text)));
    }
    return PageCall{std::move(*name), std::move(arguments)};
}

std::optional<std::string> bridge_command_name(std::string_view uri) {
    const auto path = uri_path(uri, "ipc", "localhost");
    if (!path) {
        return std::nullopt;
    }
    // Drops the leading slash, then decodes once: "/a%7Cb" gives "a|b". Decoding can yield
    // arbitrary bytes, such as "%FF", hence the UTF-8 test below.
    auto name = percent_decode(path->substr(1));
    if (!name || name->empty() || !utf8::is_valid(*name)) {
        return std::nullopt;
    }
    return name;
}

// Both parts are views into `name`, whose text must outlive the result.
std::optional<PluginCommand> split_plugin_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    const auto rest = name.substr(prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return PluginCommand{rest, {}};
    }
    // Only the first bar separates: "plugin:a|b|c" gives "a" and "b|c". With no bar, the command
    // is empty.
    return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace qm::shell
