/*
 * Refuses ids that are not UUIDs before an entry operation binds them.
 */
#include "store/entry_ids.hpp"

#include "util/uuid.hpp"

namespace qm {

std::expected<void, AppError> check_entry_id(std::string_view id) {
    if (!uuid::is_valid(id)) {
        return std::unexpected(AppError::from(invalid_entry_id_message));
    }
    return {};
}

}  // namespace qm
