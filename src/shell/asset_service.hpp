#pragma once

#include <filesystem>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/scheme_response.hpp"

namespace qm::shell {

// Serves one request of the asset protocol ("asset://localhost/<percent-encoded absolute path>",
// slashes encoded or not; decoded once, so "%252F" stays a literal "%2F").
// A file is served only when the decoded path is absolute, has no "." or ".." component and no
// NUL, and its canonical path (links resolved) is a regular file directly in the scope's folder
// whose name ends in the scope's suffix. Everything else is refused (403, or 404 when missing)
// without a byte of the file.
SchemeResponse serve_asset(const AssetScope& scope, const std::filesystem::path& app_data_dir,
                           std::string_view encoded_path);

}  // namespace qm::shell
