/*
 * Wraps SQLite so that failures come back as DbError values and handles are released by
 * destructors. A caller takes a Lease or a Transaction from Pool, prepares a Statement on its
 * Connection, binds, steps and reads columns by name. The mutex held by the lease serialises
 * access, because the connection is opened without SQLite's own locking. Statements must therefore
 * be destroyed while the lease they came from is still alive.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

namespace qm::db {

namespace {

// The low byte of an extended code is the primary code: 2067 & 0xFF is 19. Without a connection
// the text is the generic one for the code.
DbError make_error(sqlite3* db, int result_code) {
    DbError error;
    error.extended_code = result_code;
    error.code = result_code & 0xFF;
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result_code);
    error.message = text != nullptr ? text : sqlite3_errstr(result_code);
    return error;
}

std::unique_ptr<Statement::Shape> read_shape(sqlite3_stmt* statement);

}  // namespace

// ---- Column ----

ColumnType Column::type() const {
    if (index_ < 0) {
        return ColumnType::missing;
    }
    switch (sqlite3_column_type(statement_, index_)) {
        case SQLITE_INTEGER:
            return ColumnType::integer;
        case SQLITE_FLOAT:
            return ColumnType::real;
        case SQLITE_TEXT:
            return ColumnType::text;
        case SQLITE_BLOB:
            return ColumnType::blob;
        default:
            return ColumnType::null;
    }
}

std::int64_t Column::as_int64() const {
    return index_ < 0 ? 0 : sqlite3_column_int64(statement_, index_);
}

std::string_view Column::as_text() const {
    if (index_ < 0) {
        return {};
    }
    // The text is fetched before its size, since asking for text may convert the value and change
    // the byte count. The size, not a terminator, ends the view, so embedded NUL bytes are kept.
    const auto* text = sqlite3_column_text(statement_, index_);
    const int size = sqlite3_column_bytes(statement_, index_);
    if (text == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

// ---- Statement ----

Statement::Statement(Connection& connection, sqlite3_stmt* statement, const Shape* shape,
                     bool cached)
    : connection_(&connection), statement_(statement), shape_(shape), cached_(cached) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      statement_(other.statement_),
      shape_(other.shape_),
      cached_(other.cached_),
      bind_error_(other.bind_error_),
      owned_shape_(std::move(other.owned_shape_)) {
    // The null handle makes the other destructor return early; otherwise it would reset or
    // finalize the statement this object now uses.
    other.statement_ = nullptr;
}

Statement::~Statement() {
    if (statement_ == nullptr) {
        return;
    }
    // Resetting keeps the bound values, so they are cleared separately; the next user of a cached
    // statement would otherwise inherit those it does not bind itself.
    if (cached_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    } else {
        sqlite3_finalize(statement_);
    }
}

// The first failure is kept for step() to report, which lets binds be chained without checks.
// Binding index 7 of a six-parameter statement, for example, fails here and surfaces at the first
// step.
Statement& Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(statement_, index, value);
    if (rc != SQLITE_OK && bind_error_ == 0) {
        bind_error_ = rc;
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // A zero-length text must still bind as TEXT, not NULL, so never pass a null pointer.
    const char* data = text.data() != nullptr ? text.data() : "";
    const int rc =
        sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && bind_error_ == 0) {
        bind_error_ = rc;
    }
    return *this;
}

Statement& Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK && bind_error_ == 0) {
        bind_error_ = rc;
    }
    return *this;
}

Result<bool> Statement::step() {
    if (bind_error_ != 0) {
        return std::unexpected(make_error(nullptr, bind_error_));
    }
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The message is copied before the reset, as later calls on the connection can replace it.
    DbError error = make_error(connection_->handle(), rc);
    sqlite3_reset(statement_);
    return std::unexpected(std::move(error));
}

Result<void> Statement::run() {
    return each_row([](const Statement&) {});
}

int Statement::changes() const {
    return sqlite3_changes(connection_->handle());
}

// Names match exactly, including case, and the first of two equal names wins. An unknown name
// gives index -1, which the Column accessors turn into missing, 0 or empty text.
Column Statement::column(std::string_view name) const {
    if (shape_ == nullptr) {
        return Column(statement_, -1);
    }
    const auto& names = shape_->names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return Column(statement_, static_cast<int>(i));
        }
    }
    return Column(statement_, -1);
}

// ---- Connection ----

namespace {

std::unique_ptr<Statement::Shape> read_shape(sqlite3_stmt* statement) {
    auto shape = std::make_unique<Statement::Shape>();
    const int count = sqlite3_column_count(statement);
    shape->names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        shape->names.emplace_back(name != nullptr ? name : "");
    }
    return shape;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path,
                                                     bool create) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; it carries the message, so
        // it is closed after the error is built.
        DbError error = make_error(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    // Without extended codes a UNIQUE violation would arrive as 19 rather than 2067, and
    // is_unique_violation would not recognise it.
    sqlite3_extended_result_codes(db, 1);
    // Another process may read the file for a moment (a backup, the sqlite3 shell): wait for its
    // lock instead of failing the statement, as long as the wait stays short.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return std::make_unique<Connection>(Token{}, db);
}

Connection::~Connection() {
    // Cached statements go first: sqlite3_close_v2 puts off the real close while a statement is
    // left.
    for (auto& [sql, cached] : cache_) {
        sqlite3_finalize(cached.statement);
    }
    sqlite3_close_v2(db_);
}

// Compiles just the first statement in the text, and execute inherits that limit; execute_batch
// handles several.
Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(make_error(db_, rc));
    }
    auto shape = read_shape(statement);
    Statement result(*this, statement, shape.get(), false);
    result.owned_shape_ = std::move(shape);
    return result;
}

// The exact text is the key. Two live handles for the same text would share one sqlite3_stmt, and
// the first to go away would reset the other, so finish one before asking again.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
    auto found = cache_.find(std::string(sql));
    if (found == cache_.end()) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            return std::unexpected(make_error(db_, rc));
        }
        found = cache_.emplace(std::string(sql), CachedStatement{statement, read_shape(statement)})
                    .first;
    }
    return Statement(*this, found->second.statement, found->second.shape.get(), true);
}

// A statement is prepared after the one before it has run, so it may use a table just created. No
// transaction is opened here: what ran before a failure stays unless the caller began one.
Result<void> Connection::execute_batch(std::string_view sql) {
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        const int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
        if (rc != SQLITE_OK) {
            return std::unexpected(make_error(db_, rc));
        }
        if (raw == nullptr) {  // only white space or a comment was left
            break;
        }
        Statement statement(*this, raw, nullptr, false);
        auto ran = statement.run();
        if (!ran) {
            return ran;
        }
        tail = next;
    }
    return {};
}

Result<void> Connection::execute(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return statement->run();
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept
    : lease_(std::move(other.lease_)), open_(other.open_) {
    // Otherwise destroying the moved-from object would roll back the transaction the new one now
    // owns.
    other.open_ = false;
}

Transaction::~Transaction() {
    rollback();
}

Result<void> Transaction::commit() {
    if (!open_) {
        return std::unexpected(DbError{21, 21, "transaction already finished"});
    }
    auto committed = lease_->execute("COMMIT");
    // A failed COMMIT leaves open_ set, so the caller can try again or let the destructor roll
    // back.
    if (committed) {
        open_ = false;
    }
    return committed;
}

void Transaction::rollback() {
    if (!open_) {
        return;
    }
    open_ = false;
    // SQLite rolls back by itself after some errors, and a ROLLBACK would then fail for want of a
    // transaction.
    if (lease_->in_transaction()) {
        (void)lease_->execute("ROLLBACK");
    }
}

// ---- Pool ----

Result<std::shared_ptr<Pool>> Pool::open(const std::filesystem::path& path, bool create) {
    auto connection = Connection::open(path, create);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return std::make_shared<Pool>(Token{}, std::move(*connection));
}

// The failed first try is what marks a caller as waiting, so an uncontended one is not counted. A
// thread that already holds the lease must not call this, since the mutex is not recursive.
Lease Pool::acquire() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        waiters_.fetch_add(1);
        lock.lock();
        waiters_.fetch_sub(1);
    }
    return Lease(std::move(lock), connection_.get());
}

Result<Transaction> Pool::begin() {
    Lease lease = acquire();
    auto begun = lease->execute("BEGIN");
    // On failure the local lease is dropped on return, which frees the connection for the next
    // caller.
    if (!begun) {
        return std::unexpected(std::move(begun.error()));
    }
    return Transaction(std::move(lease));
}

int library_version_number() {
    return sqlite3_libversion_number();
}

}  // namespace qm::db
