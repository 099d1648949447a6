#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qm {

namespace db {
class Statement;
}

// One row of clipboard_items, as the window receives it.
struct HistoryEntry {
    std::string id{};
    std::string kind{};  // "text" or "image"
    std::optional<std::string> text{};
    std::string hash{};
    std::int64_t created_at = 0;
    std::optional<std::int64_t> last_used_at{};
    std::optional<std::string> image_path{};
    std::optional<std::string> thumbnail_path{};
    std::optional<std::uint32_t> width{};
    std::optional<std::uint32_t> height{};
    bool pinned = false;
    std::int64_t captured_at = 0;

    bool operator==(const HistoryEntry&) const = default;

    // One compact object with all twelve camelCase keys in field order, null for absent values.
    void append_json(std::string& out) const;
    std::string to_json() const;
};

// The entries as one compact JSON array, written straight into `out`.
void append_entries_json(std::string& out, std::span<const HistoryEntry> entries);
std::string entries_to_json(std::span<const HistoryEntry> entries);

// Decodes the current row of a query over clipboard_items, reading the columns by name. A row that
// does not decode (a required value missing or of the wrong type, an unknown kind, a side outside
// 0..4294967295) gives nothing: only other software can write one, and it must not take the rest
// of the history down with it.
std::optional<HistoryEntry> map_history_row(const db::Statement& row);

// The same decoding into an entry that is reused from row to row: its texts keep their room, so
// reading a long list this way allocates next to nothing. False when the row does not decode; the
// entry's fields are then unspecified until the next row that does.
bool read_history_row(const db::Statement& row, HistoryEntry& entry);

}  // namespace qm
