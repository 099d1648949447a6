/*
 * Turns rows of clipboard_items into HistoryEntry values and turns those values into JSON text.
 * Decoding runs through small readers that test a column's stored type before taking its value and
 * report a mismatch as false, so one bad column rejects the whole row. Encoding appends to a
 * string the caller owns, and the whole-object and array forms reserve an estimated size first.
 * Nothing is shared between calls except the entry or string passed in.
 */
#include "store/history_entry.hpp"

#include <limits>

#include "store/sqlite.hpp"
#include "util/json_text.hpp"

namespace qm {

namespace {

using db::ColumnType;

// The type test is strict: a null or a number gives false and leaves `out` as it was.
bool read_text(const db::Column& column, std::string& out) {
    if (column.type() != ColumnType::text) {
        return false;
    }
    out.assign(column.as_text());
    return true;
}

// Null is a valid value here and clears `out`; a value that is neither null nor text is still a
// failure.
bool read_optional_text(const db::Column& column, std::optional<std::string>& out) {
    if (column.is_null()) {
        out.reset();
        return true;
    }
    if (column.type() != ColumnType::text) {
        return false;
    }
    // Assigning into a string that is already there reuses its buffer when an entry serves row
    // after row. A null in between drops the string, so the next text starts with a new one.
    if (out) {
        out->assign(column.as_text());
    } else {
        out.emplace(column.as_text());
    }
    return true;
}

bool read_int(const db::Column& column, std::int64_t& out) {
    if (column.type() != ColumnType::integer) {
        return false;
    }
    out = column.as_int64();
    return true;
}

bool read_optional_int(const db::Column& column, std::optional<std::int64_t>& out) {
    if (column.is_null()) {
        out.reset();
        return true;
    }
    std::int64_t value = 0;
    if (!read_int(column, value)) {
        return false;
    }
    out = value;
    return true;
}

// Reads the side as 64 bits and narrows it only after the range test. Without the test, 4294967296
// would be cast to 0 and -1 to 4294967295, both looking like real sizes.
bool read_optional_side(const db::Column& column, std::optional<std::uint32_t>& out) {
    std::optional<std::int64_t> value;
    if (!read_optional_int(column, value)) {
        return false;
    }
    if (!value) {
        out.reset();
        return true;
    }
    if (*value < 0 || *value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return false;
    }
    out = static_cast<std::uint32_t>(*value);
    return true;
}

void append_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        json::append_string(out, *value);
    } else {
        json::append_null(out);
    }
}

// The type picks the writer at compile time: last_used_at is signed and goes to append_int, while
// width and height are unsigned and go to append_uint.
template <class Int>
void append_optional_int(std::string& out, const std::optional<Int>& value) {
    if (!value) {
        json::append_null(out);
    } else if constexpr (std::is_signed_v<Int>) {
        json::append_int(out, *value);
    } else {
        json::append_uint(out, *value);
    }
}

// Room for the keys, numbers and a little escaping, so one reservation usually suffices.
std::size_t estimated_size(const HistoryEntry& entry) {
    // A 36-byte id, a 64-byte hash and 1600 bytes of text give 256 + 100 + 1600 + 100 = 2056. A
    // low guess is harmless, since the string still grows as needed.
    std::size_t size = 256 + entry.id.size() + entry.hash.size();
    if (entry.text) {
        size += entry.text->size() + entry.text->size() / 16;
    }
    if (entry.image_path) {
        size += entry.image_path->size();
    }
    if (entry.thumbnail_path) {
        size += entry.thumbnail_path->size();
    }
    return size;
}

}  // namespace

// Appends after whatever `out` already holds, which lets the array writer use it directly. The
// commas sit inside the key literals, so each field has to be written even when absent, as null.
void HistoryEntry::append_json(std::string& out) const {
    out.append("{\"id\":");
    json::append_string(out, id);
    out.append(",\"kind\":");
    json::append_string(out, kind);
    out.append(",\"text\":");
    append_optional_string(out, text);
    out.append(",\"hash\":");
    json::append_string(out, hash);
    out.append(",\"createdAt\":");
    json::append_int(out, created_at);
    out.append(",\"lastUsedAt\":");
    append_optional_int(out, last_used_at);
    out.append(",\"imagePath\":");
    append_optional_string(out, image_path);
    out.append(",\"thumbnailPath\":");
    append_optional_string(out, thumbnail_path);
    out.append(",\"width\":");
    append_optional_int(out, width);
    out.append(",\"height\":");
    append_optional_int(out, height);
    out.append(",\"pinned\":");
    json::append_bool(out, pinned);
    out.append(",\"capturedAt\":");
    json::append_int(out, captured_at);
    out.push_back('}');
}

std::string HistoryEntry::to_json() const {
    std::string out;
    out.reserve(estimated_size(*this));
    append_json(out);
    return out;
}

void append_entries_json(std::string& out, std::span<const HistoryEntry> entries) {
    // Two bytes for the brackets, then one per entry for its comma.
    std::size_t size = 2;
    for (const auto& entry : entries) {
        size += estimated_size(entry) + 1;
    }
    // The reservation counts from the current length because `out` may already hold other text.
    out.reserve(out.size() + size);
    out.push_back('[');
    bool first = true;
    for (const auto& entry : entries) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        entry.append_json(out);
    }
    out.push_back(']');
}

std::string entries_to_json(std::span<const HistoryEntry> entries) {
    std::string out;
    append_entries_json(out, entries);
    return out;
}

// The chain stops at the first column that fails, so later fields keep the values of the previous
// row when the entry is reused. `pinned` goes through a local because the column is an integer and
// the field a bool.
bool read_history_row(const db::Statement& row, HistoryEntry& entry) {
    std::int64_t pinned = 0;
    const bool decoded = read_text(row.column("id"), entry.id) &&
                         read_text(row.column("kind"), entry.kind) &&
                         read_optional_text(row.column("text"), entry.text) &&
                         read_text(row.column("hash"), entry.hash) &&
                         read_int(row.column("created_at"), entry.created_at) &&
                         read_optional_int(row.column("last_used_at"), entry.last_used_at) &&
                         read_optional_text(row.column("image_path"), entry.image_path) &&
                         read_optional_text(row.column("thumbnail_path"), entry.thumbnail_path) &&
                         read_optional_side(row.column("width"), entry.width) &&
                         read_optional_side(row.column("height"), entry.height) &&
                         read_int(row.column("pinned"), pinned) &&
                         read_int(row.column("captured_at"), entry.captured_at);
    // The kind is compared only once every column has decoded, so a leftover kind from an earlier
    // row can't decide the result.
    if (!decoded || (entry.kind != "text" && entry.kind != "image")) {
        return false;
    }
    entry.pinned = pinned != 0;
    return true;
}

// Starts from a fresh entry for each row, so a half-filled one is discarded on failure and never
// reaches the caller.
std::optional<HistoryEntry> map_history_row(const db::Statement& row) {
    HistoryEntry entry;
    if (!read_history_row(row, entry)) {
        return std::nullopt;
    }
    return entry;
}

}  // namespace qm
