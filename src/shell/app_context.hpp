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

    // The permission that allows the plug-in's page command, in the shell's permission vocabulary:
    // ("autostart", "is_enabled") is "autostart:allow-is-enabled" for
    // "plugin:autostart|is_enabled".
    static Permission allowing(std::string_view plugin, std::string_view command,
                               WindowPattern windows);
};

// What the page of a window may call among the plug-in commands. The program's own commands are
// outside it and always pass.
struct Capability {
    // The configuration's record: nothing reads it. The bridge serves only the program's own page,
    // which is what a local-only grant allows.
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
    // The configuration's record: nothing reads it.
    std::vector<std::string> core_default_set;

    // The permission identifiers that would allow `command`, for a refusal's text.
    std::vector<std::string> permissions_for(std::string_view command) const;
};

// The shell's own catalogue: its plug-ins and their page commands.
PermissionCatalogue permission_catalogue();

// Bundle values: how the program is installed on this desktop (a desktop entry and its icons).
// The configuration's record: the running program reads none of them (the build installs the
// desktop entry and the icons).
struct BundleConfig {
    std::vector<std::string> icons;  // icon files, smallest first
    std::string desktop_entry;       // "org.quillmarch.app.desktop"
};

// Package information. Only the version is read (by the automation session, which reports it);
// the rest is the configuration's record.
struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string short_name;
};

// The application context: everything fixed at build time that the shell needs to build and run
// the application. The program builds it from its own values (src/app); the shell reads it when it
// builds the application and never changes it.
struct AppContext {
    std::string product_name;
    // The configuration's record: nothing reads it (the package's version is the parsed one).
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

}  // namespace qm::shell
