#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/web/scheme_response.hpp"
#include "util/json_object_text.hpp"

namespace qm::shell {

// What the shell knows of one request of the bridge scheme ("ipc://localhost/<command>").
struct BridgeRequest {
    std::string uri;
    std::string method;
    // The request's Origin header, when it has one.
    std::optional<std::string> origin;
    // Whether the request comes from the program's own web view, and the address that view shows.
    bool from_own_view = false;
    std::string view_uri;
    // The body, read until it ends or has passed the limit (see read_body_stream).
    std::string body;
};

// The largest request body the bridge accepts: 32 MiB.
inline constexpr std::size_t max_bridge_body = 32u * 1024 * 1024;

// One page call that passed the bridge's checks: the command's name and its argument object,
// the body as it came, already read.
struct PageCall {
    std::string name;
    json::ObjectText arguments;
};

// Checks a bridge request: a POST of the program's own view showing a page of the page scheme
// (from that page's origin), a command name, a body of at most 32 MiB that is a JSON object
// ("{}" when empty). The body is read once, strictly (json::read: no byte order mark, nothing
// after the object), and handed on, not copied. Anything else is refused with a text and
// reaches no handler. Reading a large body takes a while: called on the blocking pool, not on
// the main thread.
std::expected<PageCall, SchemeResponse> check_bridge_request(BridgeRequest request);

// The command that a bridge address ("ipc://localhost/<percent-encoded command>") names: none when
// the address is malformed or names no valid UTF-8 text.
std::optional<std::string> bridge_command_name(std::string_view uri);

// A plug-in command "plugin:<plugin>|<command>" split into its two names.
struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

}  // namespace qm::shell
