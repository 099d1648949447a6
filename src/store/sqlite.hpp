#pragma once

// A thin layer over SQLite for the history store: one connection behind a mutex (a pool of one),
// prepared statements with bound parameters only, a cache for statements that are prepared once
// and kept, column access by name, and transactions that roll back unless committed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qm::db {

// A failure of the driver. `extended_code` is SQLite's extended result code (for example 2067 for
// a UNIQUE constraint violation, 1555 for a PRIMARY KEY one); `message` is the driver's own text.
struct DbError {
    int code = 1;
    int extended_code = 1;
    std::string message;

    bool is_unique_violation() const { return extended_code == 2067 || extended_code == 1555; }
};

template <class T>
using Result = std::expected<T, DbError>;

enum class ColumnType { integer, real, text, blob, null, missing };

// One column of the current row, found by name.
class Column {
  public:
    Column(sqlite3_stmt* statement, int index) : statement_(statement), index_(index) {}
    ColumnType type() const;
    bool is_null() const { return type() == ColumnType::null; }
    std::int64_t as_int64() const;
    // The TEXT value's bytes; valid until the statement steps again or is reset.
    std::string_view as_text() const;

  private:
    sqlite3_stmt* statement_;
    int index_;
};

class Connection;

// A prepared statement. Parameters are 1-based. A cached statement is reset and its bindings
// cleared when this handle goes away; an uncached one is finalized.
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    // The text is copied by SQLite, so a temporary may be passed.
    Statement& bind(int index, std::string_view text);
    Statement& bind_null(int index);

    // Steps once: true when a row is available, false when the statement is done.
    Result<bool> step();
    // Steps until done, handing each row to `row` (called with this statement); stops at the first
    // failure.
    template <typename RowFn>
    Result<void> each_row(RowFn&& row) {
        while (true) {
            auto stepped = step();
            if (!stepped) {
                return std::unexpected(std::move(stepped.error()));
            }
            if (!*stepped) {
                return {};
            }
            row(*this);
        }
    }
    // Steps until done (for statements whose rows are not wanted).
    Result<void> run();
    // Rows changed by the last completed INSERT, UPDATE or DELETE on the connection.
    int changes() const;

    Column column(std::string_view name) const;

    // The column names of a prepared statement, read once.
    struct Shape {
        std::vector<std::string> names;
    };

  private:
    friend class Connection;
    Statement(Connection& connection, sqlite3_stmt* statement, const Shape* shape, bool cached);

    Connection* connection_;
    sqlite3_stmt* statement_;
    const Shape* shape_;
    bool cached_;
    int bind_error_ = 0;
    std::unique_ptr<Shape> owned_shape_;
};

class Connection {
  public:
    // How long a statement waits for a lock that another process holds on the file.
    static constexpr int kBusyTimeoutMs = 5000;

    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path, bool create);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Prepared for this one use and finalized afterwards.
    Result<Statement> prepare(std::string_view sql);
    // Prepared once and kept for the life of the connection.
    Result<Statement> prepare_cached(std::string_view sql);
    // Runs a batch of statements without parameters, in order, stopping at the first failure.
    Result<void> execute_batch(std::string_view sql);
    Result<void> execute(std::string_view sql);

    bool in_transaction() const;
    sqlite3* handle() const { return db_; }

    struct Token {
        explicit Token() = default;
    };
    Connection(Token, sqlite3* db) : db_(db) {}

  private:
    friend class Statement;

    struct CachedStatement {
        sqlite3_stmt* statement;
        std::unique_ptr<Statement::Shape> shape;
    };

    sqlite3* db_;
    std::unordered_map<std::string, CachedStatement> cache_;
};

class Pool;

// Exclusive use of the pool's one connection for as long as the lease lives.
class Lease {
  public:
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }

  private:
    friend class Pool;
    Lease(std::unique_lock<std::mutex> lock, Connection* connection)
        : lock_(std::move(lock)), connection_(connection) {}

    std::unique_lock<std::mutex> lock_;
    Connection* connection_;
};

// A transaction that holds the connection from begin until the object goes away (statement handles
// made on it may still be alive after the commit); rolled back unless committed. End its scope
// before anything that needs the connection again, such as the orphan cleanup.
class Transaction {
  public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Connection& connection() { return *lease_; }
    Connection* operator->() { return &*lease_; }
    Result<void> commit();
    void rollback();

  private:
    friend class Pool;
    explicit Transaction(Lease lease) : lease_(std::move(lease)) {}
    Lease lease_;
    bool open_ = true;
};

// The pool of one: every statement of the process runs on this one connection, one caller at a
// time.
class Pool {
  public:
    static Result<std::shared_ptr<Pool>> open(const std::filesystem::path& path, bool create);

    // Waits until no other caller holds the connection.
    Lease acquire();
    Result<Transaction> begin();
    // How many callers wait for the connection right now: they found it held and wait in
    // `acquire` (or `begin`) until it is theirs. For tests that must see a caller wait before they
    // let go of the connection.
    std::size_t waiters() const { return waiters_.load(); }

    struct Token {
        explicit Token() = default;
    };
    Pool(Token, std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

  private:
    std::mutex mutex_;
    std::atomic<std::size_t> waiters_{0};
    std::unique_ptr<Connection> connection_;
};

// The linked SQLite library's version number (for example 3046000).
int library_version_number();

}  // namespace qm::db
