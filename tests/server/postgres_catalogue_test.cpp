// The PostgreSQL engine behind Db: values, errors, transactions and the
// change stamp, on a database of the test cluster.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "server/catalogue/catalogue.h"
#include "support/postgres_cluster.h"

namespace {

// Gives each test a database of its own with one small table, and drives Db through statements
// with ? marks. The tests cover the round trip of values, rollback after errors, recovery from a
// lost session and the change stamp. Where a second party is needed, a further Db is opened on the
// same url.
class PostgresCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = clusterForTests().createDatabase();
        url_ = clusterForTests().url(name_);
        db_ = std::make_unique<Db>(url_);
        // Columns n and b may be null, which the round trip uses; the unique name is what makes
        // the duplicate inserts fail.
        db_->execSchema("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, n INTEGER, b BLOB)");
    }
    void TearDown() override {
        // The connection has to close first, because PostgreSQL refuses a plain drop of a database
        // that still has sessions.
        db_.reset();
        clusterForTests().dropDatabase(name_);
    }

    std::int64_t rows() {
        auto s = db_->prepare("SELECT COUNT(*) FROM t");
        // No real count is -1, so a query without a row cannot pass for an empty table.
        return s.step() ? s.int64(0) : -1;
    }

    std::string name_, url_;
    std::unique_ptr<Db> db_;
};

TEST_F(PostgresCatalogueTest, ValuesComeBackAsTheyWent) {
    std::vector<unsigned char> bytes;
    // Covers the 256 byte values, zero included, so a blob cut at a zero byte or changed by text
    // escaping would not compare equal.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(i));
    const std::int64_t first = db_->prepare("INSERT INTO t(name, n, b) VALUES(?, ?, ?) RETURNING id")
                                   .bind(1, "it's a \"name\" ?")
                                   .bind(2, -42)
                                   .bindBlob(3, bytes)
                                   .returnedId();
    EXPECT_EQ(db_->changes(), 1);
    // The id follows directly because nothing else inserts in between. Columns n and b are left
    // out and become null.
    EXPECT_EQ(db_->prepare("INSERT INTO t(name) VALUES(?) RETURNING id").bindAll("second").returnedId(), first + 1);

    auto s = db_->prepare("SELECT name, n, b FROM t ORDER BY id");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), "it's a \"name\" ?");
    EXPECT_TRUE(s.isInteger(1));
    EXPECT_EQ(s.int64(1), -42);
    EXPECT_EQ(s.blob(2), bytes);
    ASSERT_TRUE(s.step());
    EXPECT_TRUE(s.isNull(1));
    EXPECT_FALSE(s.isInteger(1));
    // A null reads as 0, so isNull is what tells it from a stored zero.
    EXPECT_EQ(s.int64(1), 0);
    EXPECT_TRUE(s.blob(2).empty());
    EXPECT_FALSE(s.step());

    // Names compare by bytes, as in SQLite.
    db_->prepare("INSERT INTO t(name) VALUES('B'), ('a'), ('_')").run();
    auto order = db_->prepare("SELECT name FROM t WHERE name IN ('B', 'a', '_') ORDER BY name");
    std::string names;
    while (order.step()) names += order.text(0);
    // The byte values are B 0x42, _ 0x5F and a 0x61. A language collation would usually put a
    // before B.
    EXPECT_EQ(names, "B_a");
}

TEST_F(PostgresCatalogueTest, FailedWritesChangeNothingAndSaySo) {
    db_->prepare("INSERT INTO t(name) VALUES(?)").bindAll("taken").run();
    try {
        db_->prepare("INSERT INTO t(name) VALUES(?)").bindAll("taken").run();
        ADD_FAILURE() << "a second row of one name";
    } catch (const CatalogueError& e) {
        EXPECT_EQ(e.status, CATALOG_ALREADY_HAS_ITEM_BY_THAT_NAME) << e.what();
    }
    {
        Transaction tx(*db_);
        db_->prepare("INSERT INTO t(name) VALUES(?)").bindAll("inside").run();
        EXPECT_THROW(db_->prepare("INSERT INTO t(name) VALUES(?)").bindAll("taken").run(), CatalogueError);
        // PostgreSQL answers COMMIT in a failed transaction with a rollback and no error, so
        // commit has to notice this itself.
        EXPECT_THROW(tx.commit(), CatalogueError) << "a failed transaction never reports a commit";
    }
    // Only "taken" is left: "inside" had succeeded but went with the rollback.
    EXPECT_EQ(rows(), 1);
    {
        Transaction tx(*db_);
        db_->prepare("INSERT INTO t(name) VALUES(?)").bindAll("dropped").run();
    }  // not committed
    EXPECT_EQ(rows(), 1);
}

// Ends the server session of db_ from another connection.
void cutSession(const std::string& url, Db& db) {
    // The process id must come from db's own session; the second connection then ends that one.
    auto pid = db.prepare("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid.step());
    Db other(url);
    other.prepare("SELECT pg_terminate_backend(?, 30000)").bindAll(pid.int64(0)).run();  // waits for its end
}

TEST_F(PostgresCatalogueTest, ALostSessionIsOpenedAgainButNeverInTheMiddleOfATransaction) {
    db_->prepare("INSERT INTO t(name) VALUES('before')").run();
    cutSession(url_, *db_);
    EXPECT_EQ(rows(), 1) << "a session lost while idle is replaced before the next statement";

    {
        Transaction tx(*db_);
        db_->prepare("INSERT INTO t(name) VALUES('first half')").run();
        cutSession(url_, *db_);
        EXPECT_THROW(db_->prepare("INSERT INTO t(name) VALUES('lost')").run(), CatalogueError);
        // The first failure has already revealed the loss. Opening a new session here would store
        // this row without the first half, so the transaction keeps failing until it ends.
        EXPECT_THROW(db_->prepare("INSERT INTO t(name) VALUES('second half')").run(), CatalogueError)
            << "no statement of the transaction runs on its own";
        EXPECT_THROW(tx.commit(), CatalogueError);
    }
    // The server rolled "first half" back when its session ended, which leaves "before".
    EXPECT_EQ(rows(), 1);
    db_->prepare("INSERT INTO t(name) VALUES('after')").run();
    EXPECT_EQ(rows(), 2);
}

TEST_F(PostgresCatalogueTest, StampChangesWithEveryWriteFromAnyConnection) {
    const CatalogueStamp start = db_->stamp();
    EXPECT_EQ(db_->stamp(), start);
    rows();
    EXPECT_EQ(db_->stamp(), start) << "reading changes nothing";
    db_->prepare("INSERT INTO t(name) VALUES('own')").run();
    const CatalogueStamp afterOwn = db_->stamp();
    // Stamps are compared for equality alone; the test assumes no order among them.
    EXPECT_NE(afterOwn, start);
    {
        Db other(url_);
        other.prepare("INSERT INTO t(name) VALUES('other')").run();
    }
    EXPECT_NE(db_->stamp(), afterOwn);
}

}  // namespace
