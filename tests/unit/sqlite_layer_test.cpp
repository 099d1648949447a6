/*
 * Runs the SQLite wrapper against a real database file: transactions, error codes, bound values
 * and waiting for locks. The fixture opens a pool on a file in its own temporary directory and
 * creates one table, and the tests borrow connections from that pool by lease or by transaction. A
 * borrowed connection is held until its lease or transaction object is gone, so a test must end
 * its transaction before it counts rows on the same thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_waits.hpp"

namespace qm::db {
namespace {

constexpr int busy_code = 5;  // SQLITE_BUSY: another connection holds the lock

class SqliteLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Pool::open(dir_ / "t.sqlite", true);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        pool_ = *opened;
        // The table has two separate uniqueness rules, so a test can break one alone: after ('a',
        // 1), the row ('a', 2) clashes only on the key and ('b', 1) only on v.
        ASSERT_TRUE(pool_->acquire()->execute_batch(
            "CREATE TABLE t (id TEXT PRIMARY KEY, v INTEGER, UNIQUE(v));"));
    }

    // Takes a lease of its own, so it blocks while another thread's transaction holds the
    // connection. The number is read out before the statement and then the lease are destroyed.
    std::int64_t count() {
        auto lease = pool_->acquire();
        auto statement = lease->prepare("SELECT COUNT(*) AS n FROM t");
        EXPECT_TRUE(statement && statement->step().value_or(false));
        return statement->column("n").as_int64();
    }

    // Declared before the pool so that it is destroyed after the fixture's reference to it.
    test::TempDir dir_;
    std::shared_ptr<Pool> pool_;
};

TEST_F(SqliteLayerTest, LinksSqlite3460OrLater) {
    // SQLite packs its version as major * 1000000 + minor * 1000 + patch, so 3.46.0 is 3046000.
    EXPECT_GE(library_version_number(), 3046000);
}

TEST_F(SqliteLayerTest, TransactionRollsBackUnlessCommitted) {
    {
        // Leaving this block without a commit is what undoes the insert. It also gives the
        // connection back for the count that follows.
        auto tx = pool_->begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(tx->connection().execute("INSERT INTO t VALUES ('a', 1)"));
    }
    EXPECT_EQ(count(), 0);
    {
        auto tx = pool_->begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(tx->connection().execute("INSERT INTO t VALUES ('a', 1)"));
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(count(), 1);
}

TEST_F(SqliteLayerTest, ConstraintFailuresCarryExtendedCodes) {
    ASSERT_TRUE(pool_->acquire()->execute("INSERT INTO t VALUES ('a', 1)"));
    auto lease = pool_->acquire();
    auto duplicate_key = lease->execute("INSERT INTO t VALUES ('a', 2)");
    ASSERT_FALSE(duplicate_key);
    // The low byte of an extended code is the plain code: 1555 = 6 * 256 + 19 for the primary key,
    // and 2067 = 8 * 256 + 19 for the UNIQUE column below.
    EXPECT_EQ(duplicate_key.error().extended_code, 1555);
    EXPECT_EQ(duplicate_key.error().code, 19);
    auto duplicate_value = lease->execute("INSERT INTO t VALUES ('b', 1)");
    ASSERT_FALSE(duplicate_value);
    EXPECT_EQ(duplicate_value.error().extended_code, 2067);
    EXPECT_TRUE(duplicate_value.error().is_unique_violation());
}

TEST_F(SqliteLayerTest, BoundParametersAndColumnsByName) {
    auto lease = pool_->acquire();
    // Spliced into the SQL, this text would close the literal and drop the table; bound, it is
    // stored as plain data. The round number added to it keeps the three keys distinct.
    const std::string hostile = "x'); DROP TABLE t; --";
    for (int round = 0; round < 3; ++round) {  // the cached statement is reset between uses
        auto insert = lease->prepare_cached("INSERT INTO t (id, v) VALUES (?, ?)");
        ASSERT_TRUE(insert);
        insert->bind(1, hostile + std::to_string(round)).bind(2, std::int64_t{round});
        ASSERT_TRUE(insert->run());
        EXPECT_EQ(insert->changes(), 1);
    }
    auto select = lease->prepare_cached("SELECT v, id FROM t ORDER BY v");
    ASSERT_TRUE(select);
    int seen = 0;
    // An error ends this loop just as the last row does, so the count of three afterwards is what
    // shows that all rows were read.
    while (select->step().value_or(false)) {
        EXPECT_EQ(select->column("id").as_text(), hostile + std::to_string(seen));
        EXPECT_EQ(select->column("v").as_int64(), seen);
        // A name that the query does not select yields a column of type missing, not an error.
        EXPECT_EQ(select->column("nope").type(), ColumnType::missing);
        ++seen;
    }
    EXPECT_EQ(seen, 3);
}

TEST_F(SqliteLayerTest, EmptyTextBindsAsTextNotNull) {
    auto lease = pool_->acquire();
    auto select = lease->prepare("SELECT typeof(?) AS kind");
    ASSERT_TRUE(select);
    // A default string_view has a null data pointer, which SQLite would bind as NULL if it were
    // passed on as it is; typeof would then say "null".
    select->bind(1, std::string_view{});
    ASSERT_TRUE(select->step().value_or(false));
    EXPECT_EQ(select->column("kind").as_text(), "text");
}

TEST_F(SqliteLayerTest, AWaiterGetsTheConnectionOnlyAfterTheTransactionEnds) {
    auto tx = pool_->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().execute("INSERT INTO t VALUES ('a', 1)"));
    // A count is never negative, so -1 means that the reader has not finished.
    std::atomic<std::int64_t> seen = -1;
    std::thread reader([&] { seen = count(); });
    EXPECT_TRUE(test::poll_until([&] { return pool_->waiters() == 1; }));  // it found it held
    EXPECT_EQ(seen, -1);
    ASSERT_TRUE(tx->commit());
    { auto finished = std::move(*tx); }
    // Joined only after the block above has destroyed the transaction, because the reader waits
    // for the connection it holds.
    reader.join();
    EXPECT_EQ(seen, 1);
}

// Another reader of the file (a backup, the sqlite3 shell) holds its lock for a moment: a write
// waits for it rather than failing with "database is locked".
TEST_F(SqliteLayerTest, AWriteWaitsForAnotherConnectionsReadToEnd) {
    auto other = Pool::open(dir_ / "t.sqlite", false);
    ASSERT_TRUE(other.has_value()) << other.error().message;
    auto reading = (*other)->begin();
    ASSERT_TRUE(reading);
    {
        // Stepping the query takes the read lock, and the open transaction keeps it after the
        // statement is gone.
        auto statement = reading->connection().prepare("SELECT COUNT(*) FROM t");
        ASSERT_TRUE(statement && statement->step().value_or(false));
    }
    // A write that has its changes ready holds the file's pending lock while it waits for the
    // readers to finish: from then on a new reader that does not wait is refused.
    auto probe = Pool::open(dir_ / "t.sqlite", false);
    ASSERT_TRUE(probe.has_value()) << probe.error().message;
    // The setting belongs to the connection and makes a refused read return at once instead of
    // waiting.
    ASSERT_TRUE((*probe)->acquire()->execute("PRAGMA busy_timeout = 0"));
    const auto refuses_readers = [&] {
        auto lease = (*probe)->acquire();
        auto statement = lease->prepare("SELECT COUNT(*) FROM t");
        // The lock can show up while preparing, which may read the schema, or only at the step;
        // both count as a refusal.
        if (!statement) {
            return statement.error().code == busy_code;
        }
        const auto stepped = statement->step();
        return !stepped && stepped.error().code == busy_code;
    };
    std::atomic<bool> write_returned = false;
    Result<void> written;
    std::thread writer([&] {
        written = pool_->acquire()->execute("INSERT INTO t VALUES ('a', 1)");
        write_returned = true;
    });
    // Also stops when the write returns early, so that a write that failed to wait is reported
    // without running out the poll.
    EXPECT_TRUE(test::poll_until([&] { return write_returned || refuses_readers(); }));
    EXPECT_FALSE(write_returned);  // the write waits for the read
    // Must come before the join: the writer cannot finish while this read lock is held.
    EXPECT_TRUE(reading->commit());
    writer.join();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(count(), 1);
}

// In the first path the parent directory does not exist, in the second it is a regular file.
TEST(SqlitePoolOpenTest, UnreachablePathsFail) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    EXPECT_FALSE(Pool::open(dir / "missing" / "h.sqlite", true));
    EXPECT_FALSE(Pool::open(dir / "file" / "h.sqlite", true));
}

}  // namespace
}  // namespace qm::db
