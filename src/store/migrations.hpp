#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "store/sqlite.hpp"
#include "store/store_open_error.hpp"

namespace qm {

struct Migration {
    std::int64_t version;
    std::string_view sql;
};

inline constexpr std::int64_t latest_schema_version = 7;
inline constexpr std::string_view newer_version_message =
    "Database was created by a newer Quillmarch version";

// The numbered migrations, in ascending order. Stored databases of every version rely on them:
// they are only ever appended to, never changed.
std::span<const Migration> migrations();

// Brings the database up to the latest schema in one transaction; nothing is committed on failure.
std::expected<void, StoreOpenError> migrate(db::Pool& pool);

}  // namespace qm
