/*
 * Decides which plug-in commands a window's page may call and names the permissions involved. A
 * permission pairs a full command string with a glob for window labels, and Capability::allows
 * wants both to match within one permission. The catalogue takes the same command string but
 * yields only identifiers for a refusal's text, so listing a command there grants nothing.
 * Permission::allowing and permissions_for both spell identifiers through permission_name, which
 * keeps the two in step. Version parsing stands apart; like pattern compilation it reports bad
 * input as an error string.
 */
#include "shell/app_context.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace qm::shell {

namespace {

// The whole text must be one decimal number: "0" passes, "", "01" and "1a" do not. from_chars
// takes no sign or space for an unsigned type, and a value beyond 64 bits comes back as an error.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool glob_matches(std::string_view glob, std::string_view text) {
    // Iterative matching with one backtrack point for the last "*".
    std::size_t g = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
            ++g;
            ++t;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            star_text = t;
        } else if (star) {
            // The last star takes one more character and matching resumes just after it. For
            // "a*bc" and "abbc", the star first takes nothing, "c" then fails against the second
            // "b", and the retry from there matches "bc".
            g = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // The text is used up, and stars left over may stand for nothing: "main*" matches "main".
    while (g < glob.size() && glob[g] == '*') {
        ++g;
    }
    return g == glob.size();
}

std::string permission_name(std::string_view command) {
    std::string name(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
    SemanticVersion version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? text.find('.', start) : text.size();
        if (dot == std::string_view::npos) {
            return std::unexpected("version \"" + std::string(text) +
                                   "\" is not MAJOR.MINOR.PATCH");
        }
        const auto number = parse_number(text.substr(start, dot - start));
        if (!number) {
            return std::unexpected("version \"" + std::string(text) +
                                   "\" is not MAJOR.MINOR.PATCH");
        }
        *parts[i] = *number;
        start = dot + 1;
    }
    return version;
}

std::expected<WindowPattern, std::string> WindowPattern::compile(std::string_view glob) {
    if (glob.empty()) {
        return std::unexpected("empty window pattern");
    }
    WindowPattern pattern;
    pattern.glob_ = std::string(glob);
    return pattern;
}

bool WindowPattern::matches(std::string_view label) const {
    return glob_matches(glob_, label);
}

Permission Permission::allowing(std::string_view plugin, std::string_view command,
                                WindowPattern windows) {
    return Permission{
        .identifier = std::string(plugin) + ":allow-" + permission_name(command),
        .command = "plugin:" + std::string(plugin) + "|" + std::string(command),
        .windows = std::move(windows),
    };
}

bool Capability::allows(std::string_view label, std::string_view command) const {
    // Commands are compared exactly, underscores included, and an empty permission list refuses
    // everything.
    return std::ranges::any_of(permissions, [&](const Permission& permission) {
        return permission.command == command && permission.windows.matches(label);
    });
}

std::vector<std::string> PermissionCatalogue::permissions_for(std::string_view command) const {
    // "plugin:<plugin>|<command>"
    std::vector<std::string> found;
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) {
        return found;
    }
    const auto rest = command.substr(prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return found;
    }
    const auto plugin = rest.substr(0, bar);
    const auto name = rest.substr(bar + 1);
    // "plugin:event|emit_to" yields "event:allow-emit-to"; an unknown plug-in or command yields an
    // empty list.
    for (const auto& entry : plugins) {
        if (entry.plugin == plugin &&
            std::ranges::find(entry.commands, name) != entry.commands.end()) {
            found.push_back(std::string(plugin) + ":allow-" + permission_name(name));
        }
    }
    return found;
}

// Every command has an allow and a deny permission.
PermissionCatalogue permission_catalogue() {
    PermissionCatalogue catalogue;
    catalogue.plugins = {
        {"autostart",
         {"is_enabled", "enable", "disable"},
         {"allow-is-enabled", "allow-enable", "allow-disable"}},
        {"global-shortcut", {}, {}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}, {"allow-listen", "allow-unlisten"}},
    };
    catalogue.core_default_set = {"event:default"};
    return catalogue;
}

}  // namespace qm::shell
