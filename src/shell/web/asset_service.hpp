#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/web/scheme_response.hpp"

namespace qm::shell {

// One allowed path pattern of the asset protocol. "$APPDATA" stands for the application-data
// directory; the pattern names one folder and a file-name suffix ("*-thumb.png"), and a file is
// in scope only when its canonical path lies directly in that folder and its name ends so.
struct AssetScope {
    std::string pattern;      // "$APPDATA/history.images/*-thumb.png"
    std::string folder;       // "$APPDATA/history.images"
    std::string name_suffix;  // "-thumb.png"
};

// Serves one request of the asset protocol ("asset://localhost/<percent-encoded absolute path>",
// slashes encoded or not; decoded once, so "%252F" stays a literal "%2F").
// A file is served only when the decoded path is absolute, has no "." or ".." component and no
// NUL, and its canonical path (links resolved) is a regular file directly in the scope's folder
// whose name ends in the scope's suffix. Everything else is refused (403, or 404 when missing)
// without a byte of the file.
SchemeResponse serve_asset(const AssetScope& scope, const std::filesystem::path& app_data_dir,
                           std::string_view encoded_path);

}  // namespace qm::shell
