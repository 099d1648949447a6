/*
 * Holds the settings record with its defaults, the limits a saved value must keep, and the
 * functions that move the record between memory and the database. save_settings applies the limits
 * and answers with the matching message when a value breaks one.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace qm {

struct History;

// The user's settings: the one row of the table preferences.
struct Settings {
    bool capture_images = true;
    std::string paste_separator = "\n\n";
    std::uint32_t window_width = 460;
    std::uint32_t window_height = 520;
    bool stage_selection = true;
    bool show_shortcut_bar = true;

    bool operator==(const Settings&) const = default;

    // {"captureImages":…,"pasteSeparator":…,"windowWidth":…,"windowHeight":…,
    //  "stageSelection":…,"showShortcutBar":…}
    void append_json(std::string& out) const;
    std::string to_json() const;
};

// The messages below spell out 1024, 360 and 4096 as text, so a changed limit needs its message
// changed too.
inline constexpr std::size_t max_separator_bytes = 1'024;
inline constexpr std::uint32_t min_window_side = 360;
inline constexpr std::uint32_t max_window_side = 4'096;
inline constexpr std::string_view invalid_separator_message =
    "Paste separator must be at most 1024 bytes without NUL characters";
inline constexpr std::string_view invalid_window_size_message =
    "Window width and height must be between 360 and 4096.";

std::expected<Settings, AppError> load_settings(const History& history);
std::expected<void, AppError> save_settings(const History& history, Settings settings);

}  // namespace qm
