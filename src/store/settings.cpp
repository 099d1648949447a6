/*
 * Reads and writes the single preferences row and renders a Settings value as JSON. Loading and
 * saving both lease the pool's connection, run a cached statement on it and turn a database
 * failure into an AppError. Saving checks the header's limits before it asks for the connection,
 * so a refused value leaves the row untouched and waits for no one.
 */
#include "store/settings.hpp"

#include "store/database_error.hpp"
#include "store/history.hpp"
#include "util/json_text.hpp"

namespace qm {

namespace {

constexpr std::string_view select_settings =
    "SELECT capture_images, paste_separator, window_width, window_height, stage_selection, "
    "show_shortcut_bar FROM preferences WHERE singleton = 1";

// Placeholders count from 1 in the order written and save_settings binds by those numbers, so a
// column added or moved here must be added or moved there too.
constexpr std::string_view update_settings =
    "UPDATE preferences SET capture_images = ?, paste_separator = ?, window_width = ?, "
    "window_height = ?, stage_selection = ?, show_shortcut_bar = ? WHERE singleton = 1";

std::int64_t flag(bool value) {
    return value ? 1 : 0;
}

// Both limits are inclusive: 360 and 4096 pass, 359 and 4097 do not.
bool window_side_ok(std::uint32_t side) {
    return side >= min_window_side && side <= max_window_side;
}

}  // namespace

// Writes the same member names that decode_settings accepts, so the output can be decoded again;
// renaming one side alone breaks that.
void Settings::append_json(std::string& out) const {
    out.append("{\"captureImages\":");
    json::append_bool(out, capture_images);
    out.append(",\"pasteSeparator\":");
    json::append_string(out, paste_separator);
    out.append(",\"windowWidth\":");
    json::append_uint(out, window_width);
    out.append(",\"windowHeight\":");
    json::append_uint(out, window_height);
    out.append(",\"stageSelection\":");
    json::append_bool(out, stage_selection);
    out.append(",\"showShortcutBar\":");
    json::append_bool(out, show_shortcut_bar);
    out.push_back('}');
}

std::string Settings::to_json() const {
    std::string out;
    out.reserve(160 + paste_separator.size());
    append_json(out);
    return out;
}

std::expected<Settings, AppError> load_settings(const History& history) {
    // Declared before the query so that it is destroyed after it: the cached statement is reset
    // while the connection is still held.
    auto lease = history.pool->acquire();
    auto query = lease->prepare_cached(select_settings);
    if (!query) {
        return std::unexpected(database_error());
    }
    auto stepped = query->step();
    // A missing row is an error just like a failed step; the defaults in Settings do not stand in
    // for it.
    if (!stepped || !*stepped) {
        return std::unexpected(database_error());
    }
    Settings settings;
    settings.capture_images = query->column("capture_images").as_int64() != 0;
    settings.paste_separator = std::string(query->column("paste_separator").as_text());
    settings.window_width = static_cast<std::uint32_t>(query->column("window_width").as_int64());
    settings.window_height = static_cast<std::uint32_t>(query->column("window_height").as_int64());
    settings.stage_selection = query->column("stage_selection").as_int64() != 0;
    settings.show_shortcut_bar = query->column("show_shortcut_bar").as_int64() != 0;
    return settings;
}

std::expected<void, AppError> save_settings(const History& history, Settings settings) {
    // The limit counts bytes, not characters: 512 two-byte characters just fit.
    if (settings.paste_separator.size() > max_separator_bytes ||
        settings.paste_separator.find('\0') != std::string::npos) {
        return std::unexpected(AppError::from(invalid_separator_message));
    }
    if (!window_side_ok(settings.window_width) || !window_side_ok(settings.window_height)) {
        return std::unexpected(AppError::from(invalid_window_size_message));
    }
    auto lease = history.pool->acquire();
    auto update = lease->prepare_cached(update_settings);
    if (!update) {
        return std::unexpected(database_error());
    }
    update->bind(1, flag(settings.capture_images));
    update->bind(2, std::string_view(settings.paste_separator));
    update->bind(3, std::int64_t{settings.window_width});
    update->bind(4, std::int64_t{settings.window_height});
    update->bind(5, flag(settings.stage_selection));
    update->bind(6, flag(settings.show_shortcut_bar));
    // A bind that failed above is reported here, since the statement keeps its first bind error
    // until it is stepped.
    if (!update->run()) {
        return std::unexpected(database_error());
    }
    return {};
}

}  // namespace qm
