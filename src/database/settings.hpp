/*
 * Holds the user's preferences as a plain value with defaults, compares and serialises them, and
 * declares loading and saving through a History, where a failure comes back as an AppError.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "database/error.hpp"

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

std::expected<Settings, AppError> load_settings(const History& history);
// Takes the settings by value, so the callee can change its copy without touching the caller's.
std::expected<void, AppError> save_settings(const History& history, Settings settings);

}  // namespace qm
