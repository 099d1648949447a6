/*
 * Works out a program's data folder from environment variables alone: a variable that is unset,
 * empty or relative counts as absent, and the disk is neither read nor changed.
 */
#include "session/data_dir.hpp"

#include <cstdlib>

namespace qm::session {

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
    std::filesystem::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::unexpected("no data folder: neither XDG_DATA_HOME nor HOME is set");
    }
    return base / identifier;
}

}  // namespace qm::session
