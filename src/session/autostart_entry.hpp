#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::session {

// Start at login through an XDG autostart entry: a desktop entry in the user's autostart folder
// whose Exec line runs the program with its launch arguments. The entry exists exactly while
// start at login is on.
class AutostartEntry {
  public:
    AutostartEntry(std::filesystem::path file, std::string product_name, std::string executable,
                   std::vector<std::string> arguments);

    // $XDG_CONFIG_HOME/autostart/<product>.desktop, $XDG_CONFIG_HOME defaulting to ~/.config;
    // fails when neither it nor HOME is an absolute path.
    static std::expected<std::filesystem::path, std::string> default_file(
        std::string_view product_name);

    std::expected<bool, std::string> is_enabled() const;
    // Writes the entry through a temporary file renamed into place (creating the folder).
    std::expected<void, std::string> enable() const;
    // Removes the entry; an absent entry is not an error.
    std::expected<void, std::string> disable() const;

    // The entry's text; fails when an argument cannot stand in an Exec line (a line break, NUL).
    std::expected<std::string, std::string> contents() const;

  private:
    std::filesystem::path file_;
    std::string product_name_;
    std::string executable_;
    std::vector<std::string> arguments_;
};

// One argument of an Exec line, quoted as the Desktop Entry Specification asks and escaped once
// more as a string value; fails for text that no Exec line can hold.
std::expected<std::string, std::string> exec_argument(std::string_view argument);

}  // namespace qm::session
