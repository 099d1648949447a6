#include "shell/app_context.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "shell/app_icon.hpp"

namespace qm::shell {

namespace {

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
            g = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') {
        ++g;
    }
    return g == glob.size();
}

constexpr std::string_view window_label = "main";

// The shell's plug-ins and their page commands; every command has an allow and a deny permission.
PermissionCatalogue make_catalogue() {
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

bool Capability::allows(std::string_view label, std::string_view command) const {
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
    for (const auto& entry : plugins) {
        if (entry.plugin == plugin &&
            std::ranges::find(entry.commands, name) != entry.commands.end()) {
            found.push_back(std::string(plugin) + ":allow-" + permission_name(name));
        }
    }
    return found;
}

AppContext build_app_context(EmbeddedAssets assets) {
    AppContext context;
    context.product_name = "Quillmarch";
    context.version_text = "0.1.0";
    context.identifier = "org.quillmarch.app";

    context.windows.push_back(WindowConfig{
        .label = std::string(window_label),
        .url = "index.html",
        .title = "Quillmarch",
        .width = 460,
        .height = 520,
        .min_width = 360,
        .min_height = 360,
        .center = true,
        .visible = false,
        .skip_taskbar = true,
    });

    context.security_policy = {
        "default-src 'self'",    "script-src 'self'", "style-src 'self' 'unsafe-inline'",
        "img-src 'self' asset:", "connect-src ipc:",  "object-src 'none'",
        "frame-src 'none'",
    };

    context.asset_scope = AssetScope{
        .pattern = "$APPDATA/history.images/*-thumb.png",
        .folder = "$APPDATA/history.images",
        .name_suffix = "-thumb.png",
    };

    context.catalogue = make_catalogue();
    context.capability.identifier = "default";
    context.capability.local_only = true;
    const std::pair<std::string_view, std::string_view> allowed[] = {
        {"autostart", "is_enabled"}, {"autostart", "enable"}, {"autostart", "disable"},
        {"event", "listen"},         {"event", "unlisten"},
    };
    for (const auto& [plugin, command] : allowed) {
        // The pattern is a fixed, well-formed text.
        auto windows = WindowPattern::compile(window_label);
        context.capability.permissions.push_back(Permission{
            .identifier = std::string(plugin) + ":allow-" + permission_name(command),
            .command = "plugin:" + std::string(plugin) + "|" + std::string(command),
            .windows = std::move(*windows),
        });
    }

    context.bundle = BundleConfig{
        .icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png"},
        .desktop_entry = "org.quillmarch.app.desktop",
    };
    context.package = PackageInfo{
        .name = "Quillmarch",
        .version = *SemanticVersion::parse(context.version_text),
        .authors = "The Quillmarch developers",
        // The product's package description, kept as it is; the program itself is an X11 client,
        // which on a Wayland desktop runs through XWayland.
        .description = "Private local clipboard history for Quenvo Wayland",
        .short_name = "quillmarch",
    };
    context.default_icon = draw_app_icon(32);
    context.assets = std::move(assets);
    return context;
}

std::expected<AppContext, std::string> build_app_context_on_own_thread(EmbeddedAssets assets) {
    struct Work {
        EmbeddedAssets assets;
        std::optional<AppContext> context;
    } work{std::move(assets), std::nullopt};

    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    const std::string failure = "unable to create thread with 8MiB stack";
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return std::unexpected(failure);
    }
    const bool sized = pthread_attr_setstacksize(&attributes, stack_size) == 0;
    pthread_t thread;
    const bool created = sized && pthread_create(
                                      &thread, &attributes,
                                      [](void* data) -> void* {
                                          pthread_setname_np(pthread_self(), "gen-app-context");
                                          auto& w = *static_cast<Work*>(data);
                                          w.context = build_app_context(std::move(w.assets));
                                          return nullptr;
                                      },
                                      &work) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) {
        return std::unexpected(failure);
    }
    pthread_join(thread, nullptr);
    return std::move(*work.context);
}

}  // namespace qm::shell
