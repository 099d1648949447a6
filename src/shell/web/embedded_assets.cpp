/*
 * Finds a file by exact path in a linear scan; the pointer stays valid while `files` is unchanged.
 */
#include "shell/web/embedded_assets.hpp"

#include <algorithm>

namespace qm::shell {

const EmbeddedAsset* EmbeddedAssets::find(std::string_view path) const {
    const auto found =
        std::ranges::find_if(files, [&](const EmbeddedAsset& file) { return file.path == path; });
    return found == files.end() ? nullptr : &*found;
}

}  // namespace qm::shell
