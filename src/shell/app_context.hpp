#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "shell/web/asset_service.hpp"
#include "shell/web/embedded_assets.hpp"

namespace qm::shell {

// A semantic version: major.minor.patch.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    // Parses "MAJOR.MINOR.PATCH" (decimal, no leading zeros, nothing else).
    static std::expected<SemanticVersion, std::string> parse(std::string_view text);
    bool operator==(const SemanticVersion&) const = default;
};

// A window the shell creates at start-up, with the settings that differ from the shell's
// defaults. Every other setting keeps the default: resizable, maximizable, minimizable, closable,
// decorated with the standard frame, opaque, neither full-screen nor maximized nor on top.
struct WindowConfig {
    std::string label;
    std::string url;  // a page of the embedded assets
    std::string title;
    double width = 800;
    double height = 600;
    double min_width = 0;  // 0: no minimum
    double min_height = 0;
    bool center = false;
    bool visible = true;
    bool skip_taskbar = false;
};

// A window-label pattern: a glob with "*" and "?".
class WindowPattern {
  public:
    static std::expected<WindowPattern, std::string> compile(std::string_view glob);
    bool matches(std::string_view label) const;
    const std::string& text() const { return glob_; }

  private:
    std::string glob_;
};

// One permission the page holds: a plug-in command it may call from windows matching `windows`.
struct Permission {
    std::string identifier;  // "autostart:allow-enable"
    std::string command;     // "plugin:autostart|enable"
    WindowPattern windows;
};

// What the page of a window may call among the plug-in commands. Local pages only; the program's
// own commands are outside it and always pass.
struct Capability {
    std::string identifier;
    bool local_only = true;
    std::vector<Permission> permissions;

    // Whether a page in window `label` may call the plug-in command `command` ("plugin:…|…").
    bool allows(std::string_view label, std::string_view command) const;
};

// The shell's permission catalogue: for each of its plug-ins one allow and one deny permission
// per command and a default set; and the default set of the shell's own plug-ins.
struct PluginPermissions {
    std::string plugin;                 // "autostart"
    std::vector<std::string> commands;  // "is_enabled", …
    std::vector<std::string> default_set;
};
struct PermissionCatalogue {
    std::vector<PluginPermissions> plugins;
    std::vector<std::string> core_default_set;

    // The permission identifiers that would allow `command`, for a refusal's text.
    std::vector<std::string> permissions_for(std::string_view command) const;
};

// Bundle values: how the program is installed on this desktop (a desktop entry and its icons).
struct BundleConfig {
    std::vector<std::string> icons;  // icon files, smallest first
    std::string desktop_entry;       // "org.quillmarch.app.desktop"
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string short_name;
};

// The application context: everything fixed at build time that the shell needs to build and run
// the application. Built once and read-only afterwards.
struct AppContext {
    std::string product_name;
    std::string version_text;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // Directives in order, each "name sources…"; joined with "; " when served.
    std::vector<std::string> security_policy;
    AssetScope asset_scope;
    Capability capability;
    PermissionCatalogue catalogue;
    BundleConfig bundle;
    PackageInfo package;
    // 32 × 32 RGBA, straight alpha, rows from the top.
    std::vector<std::uint8_t> default_icon;
    EmbeddedAssets assets;
};

// Assembles the context from its literals and moves `assets` into it unchanged.
AppContext build_app_context(EmbeddedAssets assets);

// Runs `build_app_context` on a thread of its own with an 8 MiB stack, waits for it and hands the
// context over. Fails with "unable to create thread with 8MiB stack" when that thread cannot be
// created.
std::expected<AppContext, std::string> build_app_context_on_own_thread(EmbeddedAssets assets);

}  // namespace qm::shell
