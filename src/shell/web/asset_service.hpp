#pragma once

#include <cstddef>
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

// The largest file the asset protocol serves: 1 MiB. A thumbnail fits its 224 × 144 box, and
// even with 16-bit RGBA samples stored uncompressed its PNG stays under 270 KB; anything larger
// in the image folder was not written by this program.
inline constexpr std::size_t max_asset_bytes = 1024 * 1024;

// Serves one request of the asset protocol ("asset://localhost/<percent-encoded absolute path>",
// slashes encoded or not; decoded once, so "%252F" stays a literal "%2F").
// A file is served only when the decoded path is absolute, has no "." or ".." component and no
// NUL, and its canonical path (links resolved) is a regular file of at most `max_asset_bytes`
// directly in the scope's folder whose name ends in the scope's suffix. Everything else is refused
// (403, or 404 when missing) without a byte of the file. Blocking (it reads the file): not on the
// main thread.
SchemeResponse serve_asset(const AssetScope& scope, const std::filesystem::path& app_data_dir,
                           std::string_view encoded_path);

}  // namespace qm::shell
