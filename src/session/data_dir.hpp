#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::session {

// The application-data directory of the program named `identifier`: $XDG_DATA_HOME/<identifier>,
// $XDG_DATA_HOME defaulting to ~/.local/share; fails when neither it nor HOME is an absolute path.
// Not created here.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

}  // namespace qm::session
