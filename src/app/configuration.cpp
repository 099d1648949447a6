/*
 * Assembles the application's fixed configuration: its window, content policy, readable asset
 * files, command permissions, package data, icon and embedded assets. One function fills the
 * context from constants and takes over the assets; the other runs it on a thread with a larger
 * stack and hands back the result, or an error text if that thread cannot be started. The window's
 * label also names the window that the permissions apply to, so the two have to stay the same.
 */
#include "app/configuration.hpp"

#include <pthread.h>

#include <optional>
#include <utility>

#include "commands/window_toggle.hpp"
#include "shell/app_icon.hpp"

namespace qm {

shell::AppContext build_app_context(shell::EmbeddedAssets assets) {
    shell::AppContext context;
    context.product_name = "Quillmarch";
    context.version_text = "0.1.0";
    context.identifier = "org.quillmarch.app";

    context.windows.push_back(shell::WindowConfig{
        .label = std::string(main_window_label),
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

    // Scripts may come from the application itself only, while inline styles are allowed as well.
    // Images may also use asset: and connections go to ipc: alone.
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
    context.capability.identifier = "default";
    context.capability.local_only = true;
    // Each pair becomes a permission of its own, bound to the main window's label.
    const std::pair<std::string_view, std::string_view> allowed[] = {
        {"autostart", "is_enabled"}, {"autostart", "enable"}, {"autostart", "disable"},
        {"event", "listen"},         {"event", "unlisten"},
    };
    for (const auto& [plugin, command] : allowed) {
        // The pattern is a fixed, well-formed text.
        context.capability.permissions.push_back(shell::Permission::allowing(
            plugin, command, *shell::WindowPattern::compile(main_window_label)));
    }

    context.bundle = shell::BundleConfig{
        .icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png"},
        .desktop_entry = "org.quillmarch.app.desktop",
    };
    // The version text set above must parse as a semantic version, because the result is
    // dereferenced untested.
    context.package = shell::PackageInfo{
        .name = "Quillmarch",
        .version = *shell::SemanticVersion::parse(context.version_text),
        .authors = "The Quillmarch developers",
        // The product's package description, kept as it is; the program itself is an X11 client,
        // which on a Wayland desktop runs through XWayland.
        .description = "Private local clipboard history for Quenvo Wayland",
        .short_name = "quillmarch",
    };
    context.default_icon = shell::draw_app_icon(32);
    context.assets = std::move(assets);
    return context;
}

std::expected<shell::AppContext, std::string> build_app_context_on_own_thread(
    shell::EmbeddedAssets assets) {
    // Lives on the caller's stack and is shared with the new thread by pointer, so the function
    // must not return before the join.
    struct Work {
        shell::EmbeddedAssets assets;
        std::optional<shell::AppContext> context;
    } work{std::move(assets), std::nullopt};

    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    const std::string failure = "unable to create thread with 8MiB stack";
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return std::unexpected(failure);
    }
    const bool sized = pthread_attr_setstacksize(&attributes, stack_size) == 0;
    pthread_t thread;
    // Without the requested stack size no thread is started, and both failures give the same
    // error.
    const bool created = sized && pthread_create(
                                      &thread, &attributes,
                                      [](void* data) -> void* {
                                          // Linux limits a thread name to 15 characters, which
                                          // this one fills exactly.
                                          pthread_setname_np(pthread_self(), "gen-app-context");
                                          auto& w = *static_cast<Work*>(data);
                                          w.context = build_app_context(std::move(w.assets));
                                          return nullptr;
                                      },
                                      &work) == 0;
    // Needed on both paths; a thread already created is not affected.
    pthread_attr_destroy(&attributes);
    if (!created) {
        return std::unexpected(failure);
    }
    // The context is filled once the thread has ended, so it may be read only after this.
    pthread_join(thread, nullptr);
    return std::move(*work.context);
}

}  // namespace qm
