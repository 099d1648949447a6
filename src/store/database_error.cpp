/*
 * Maps every database failure to one storage error with a fixed message.
 */
#include "store/database_error.hpp"

#include "store/sqlite.hpp"

namespace qm {

AppError database_error(db::DbError /*error*/) {
    return database_error();
}

AppError database_error() {
    return AppError::storage(database_error_message);
}

}  // namespace qm
