/*
 * Scans a folder for a render node and, when none turns up, sets an environment variable for the
 * web view.
 */
#include "shell/drawing_mode.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace qm::shell {

bool has_render_node(const std::filesystem::path& dri_folder) {
    std::error_code error;
    // A missing or unreadable folder sets `error`, which ends the loop and counts as no node.
    for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end;
         it.increment(error)) {
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) {
            return true;
        }
    }
    return false;
}

void prefer_cpu_drawing_without_gpu() {
    if (!has_render_node()) {
        // The last argument keeps a value the user set.
        ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    }
}

}  // namespace qm::shell
