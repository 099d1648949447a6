#pragma once

#include <string>
#include <utility>

#include "store/sqlite.hpp"

namespace qm {

// The failure of opening the store: either the database driver's own error, or one of the
// opening's fixed texts for unexpected or invalid data. It renders as one line of text.
class StoreOpenError {
  public:
    enum class Kind { database, invalid_data };

    static StoreOpenError database(db::DbError error) {
        return StoreOpenError(Kind::database, std::move(error.message), error.extended_code);
    }
    static StoreOpenError invalid_data(std::string text) {
        return StoreOpenError(Kind::invalid_data, std::move(text), 0);
    }

    Kind kind() const { return kind_; }
    // The fixed text, or the driver's message.
    const std::string& detail() const { return detail_; }
    int database_code() const { return database_code_; }

    std::string to_string() const {
        if (kind_ == Kind::invalid_data) {
            return "encountered unexpected or invalid data: " + detail_;
        }
        return "error returned from database: (code: " + std::to_string(database_code_) + ") " +
               detail_;
    }

  private:
    StoreOpenError(Kind kind, std::string detail, int code)
        : kind_(kind), detail_(std::move(detail)), database_code_(code) {}
    Kind kind_;
    std::string detail_;
    int database_code_;
};

}  // namespace qm
