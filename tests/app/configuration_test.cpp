// Quillmarch's own application configuration: the values of the context that the shell builds the
// program from, built on the thread that the start-up gives it.

#include "app/configuration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "shell/web/security_policy.hpp"

namespace qm {
namespace {

TEST(ConfigurationTest, HoldsTheProductsValues) {
    const std::uint8_t page[] = {1, 2, 3};
    shell::EmbeddedAssets assets;
    assets.files.push_back({"/index.html", page});
    const auto built = build_app_context_on_own_thread(assets);
    ASSERT_TRUE(built) << built.error();
    const shell::AppContext& context = *built;
    EXPECT_EQ(context.product_name, "Quillmarch");
    EXPECT_EQ(context.version_text, "0.1.0");
    EXPECT_EQ(context.identifier, "org.quillmarch.app");
    EXPECT_EQ(context.package.name, "Quillmarch");
    EXPECT_EQ(context.package.version, (shell::SemanticVersion{0, 1, 0}));
    EXPECT_EQ(context.package.description, "Private local clipboard history for Quenvo Wayland");
    EXPECT_EQ(context.package.short_name, "quillmarch");
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& window = context.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Quillmarch");
    EXPECT_EQ(std::tuple(window.width, window.height, window.min_width, window.min_height),
              std::tuple(460.0, 520.0, 360.0, 360.0));
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(window.skip_taskbar);
    EXPECT_EQ(shell::security_policy_text(context.security_policy, {}),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' asset:; connect-src ipc:; object-src 'none'; frame-src 'none'");
    EXPECT_EQ(context.asset_scope.pattern, "$APPDATA/history.images/*-thumb.png");
    EXPECT_EQ(context.default_icon.size(), 32u * 32u * 4u);
    ASSERT_EQ(context.assets.files.size(), 1u);
    EXPECT_EQ(context.assets.files[0].path, "/index.html");
}

// The page may call five plug-in commands, only in the window "main"; every other plug-in command
// is refused, and the refusal names the permission that would have allowed it.
TEST(ConfigurationTest, TheCapabilityAllowsExactlyFivePluginCommandsInMain) {
    const auto context = build_app_context({});
    EXPECT_TRUE(context.capability.local_only);
    for (const char* command :
         {"plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
          "plugin:event|listen", "plugin:event|unlisten"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(context.capability.allows("main", command));
        EXPECT_FALSE(context.capability.allows("other", command));
    }
    for (const char* command : {"plugin:event|emit", "plugin:event|emit_to", "plugin:window|close",
                                "plugin:global-shortcut|register"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(context.capability.allows("main", command));
    }
    EXPECT_EQ(context.catalogue.permissions_for("plugin:event|emit"),
              std::vector<std::string>{"event:allow-emit"});
}

}  // namespace
}  // namespace qm
