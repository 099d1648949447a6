#pragma once

// The application context of the shell's tests: the shell's types and catalogue with values of the
// tests' own, shaped as the program's (one hidden window "main", a policy that allows only the
// page's own scripts, thumbnails through the asset protocol, the start-at-login and event
// commands allowed in "main"), so that the shell is tested without the program's entry.

#include <string_view>
#include <utility>

#include "shell/app_context.hpp"
#include "shell/app_icon.hpp"
#include "shell/web/embedded_assets.hpp"

namespace qm::test {

inline shell::AppContext app_context(shell::EmbeddedAssets assets) {
    shell::AppContext context;
    context.product_name = "Quillmarch";
    context.version_text = "0.1.0";
    context.identifier = "org.quillmarch.app";
    context.windows.push_back(shell::WindowConfig{
        .label = "main",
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
    context.asset_scope = shell::AssetScope{
        .pattern = "$APPDATA/history.images/*-thumb.png",
        .folder = "$APPDATA/history.images",
        .name_suffix = "-thumb.png",
    };
    context.catalogue = shell::permission_catalogue();
    for (const auto& [plugin, command] :
         {std::pair<std::string_view, std::string_view>{"autostart", "is_enabled"},
          {"autostart", "enable"},
          {"autostart", "disable"},
          {"event", "listen"},
          {"event", "unlisten"}}) {
        context.capability.permissions.push_back(
            shell::Permission::allowing(plugin, command, *shell::WindowPattern::compile("main")));
    }
    context.package.version = *shell::SemanticVersion::parse(context.version_text);
    context.default_icon = shell::draw_app_icon(32);
    context.assets = std::move(assets);
    return context;
}

}  // namespace qm::test
