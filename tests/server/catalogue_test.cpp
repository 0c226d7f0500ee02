// Catalogue connection: the statement cache behind Db::prepare and the
// change stamp.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/catalogue/catalogue.h"
#include "server/catalogue/schema.h"
#include "server/catalogue/sqlite_engine.h"

namespace {

// Exercises a catalogue connection on a scratch SQLite file, made anew for each test with a table
// t holding 1 to 5. Statements come from Db::prepare, so the tests reuse one text while it is in
// use, after it was dropped halfway and after the table changed, and check the rows. Others
// compare the connection's stamp before and after reads and writes, and follow one connection from
// thread to thread through a Catalogue on the same file.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nimbo-catalogue-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/catalogue.db";
        db = std::make_unique<Db>(path, true);
        db->exec("CREATE TABLE t(x INTEGER)");
        for (int i = 1; i <= 5; ++i) db->prepare("INSERT INTO t(x) VALUES(?)").bindAll(i).run();
    }
    void TearDown() override {
        // The connection closes before its folder goes, so SQLite never holds files that were
        // deleted under it.
        db.reset();
        std::filesystem::remove_all(dir);
    }

    std::vector<std::int64_t> column(const std::string& sql) {
        std::vector<std::int64_t> values;
        auto s = db->prepare(sql);
        while (s.step()) values.push_back(s.int64(0));
        return values;
    }

    std::string dir, path;
    std::unique_ptr<Db> db;
};

const char* const kAll = "SELECT x FROM t ORDER BY x";

TEST_F(CatalogueTest, StatementsOfOneTextInUseTogetherKeepTheirOwnPlace) {
    int pairs = 0;
    auto outer = db->prepare(kAll);
    while (outer.step()) {
        // The outer statement of the same text is still stepping, so this one must be a separate
        // statement. Sharing one would move the outer loop's place and spoil the count of 5 * 5 =
        // 25 pairs.
        auto inner = db->prepare(kAll);
        std::int64_t expected = 1;
        while (inner.step()) {
            EXPECT_EQ(inner.int64(0), expected++);
            ++pairs;
        }
    }
    EXPECT_EQ(pairs, 25);
    EXPECT_EQ(column(kAll), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(CatalogueTest, AReusedStatementStartsOverWithoutOldBindings) {
    const std::string above = "SELECT x FROM t WHERE x > ? ORDER BY x";
    {
        auto s = db->prepare(above);
        s.bindAll(3);
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.int64(0), 4);
    }                                    // left in the middle of its rows
    EXPECT_TRUE(column(above).empty());  // unbound: NULL compares to nothing
    auto s = db->prepare(above);
    s.bindAll(0);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.int64(0), 1);
}

TEST_F(CatalogueTest, ManyTextsAndSchemaChangesStillPrepareRightly) {
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < static_cast<int>(StatementCache::kCapacity) * 2; ++i) {
            auto s = db->prepare("SELECT COUNT(*) FROM t WHERE x >= " + std::to_string(i % 7));
            ASSERT_TRUE(s.step());
            // The rows are 1 to 5, so bounds 0 and 1 both match all five. Bound 4 matches 6 - 4 =
            // 2 rows, and bound 6 matches none.
            EXPECT_EQ(s.int64(0), i % 7 <= 1 ? 5 : 6 - i % 7);
        }
    }
    auto secondColumn = [&] {
        // SQLite expands the star when it compiles the statement, so a kept one must be compiled
        // again after ALTER TABLE before it can return y.
        auto s = db->prepare("SELECT * FROM t LIMIT 1");
        EXPECT_TRUE(s.step());
        return s.int64(1);
    };
    EXPECT_EQ(secondColumn(), 0);  // no such column yet
    db->exec("ALTER TABLE t ADD COLUMN y INTEGER NOT NULL DEFAULT 7");
    EXPECT_EQ(secondColumn(), 7);  // the kept statement sees the new column
}

// Allocations of the connections of every thread would otherwise all take
// the one lock of the library's memory statistics.
TEST_F(CatalogueTest, TheLibraryKeepsNoMemoryStatistics) {
    // Running a query first makes sure the library has allocated memory, which would show as a
    // count above zero if statistics were on.
    column(kAll);
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST_F(CatalogueTest, StampChangesWithEveryWriteFromAnyConnection) {
    const CatalogueStamp start = db->stamp();
    EXPECT_EQ(db->stamp(), start);
    column(kAll);
    EXPECT_EQ(db->stamp(), start) << "reading changes nothing";

    // No value changes, but the row is still written, and that must be enough to move the stamp.
    db->prepare("UPDATE t SET x = x WHERE x = 1").run();
    const CatalogueStamp afterOwn = db->stamp();
    EXPECT_NE(afterOwn, start);

    {
        Db other(path);
        other.prepare("INSERT INTO t(x) VALUES(6)").run();
    }
    EXPECT_NE(db->stamp(), afterOwn);
}

TEST_F(CatalogueTest, AThreadTakesTheConnectionAnEndedThreadLeftAndNeverOneInUse) {
    createSchema(*db);
    Catalogue catalogue(path);
    // A temporary table lives in the one connection that made it.
    auto marked = [&catalogue] {
        auto s = catalogue.db().prepare("SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'mark'");
        return s.step() && s.int64(0) == 1;
    };
    auto markedInAThread = [&marked] {
        bool seen = false;
        std::thread([&] { seen = marked(); }).join();
        return seen;
    };
    std::thread([&catalogue] { catalogue.db().exec("CREATE TEMP TABLE mark(x INTEGER)"); }).join();
    EXPECT_TRUE(markedInAThread());
    // The main thread stays alive and keeps the marked connection, unlike the joined threads
    // before it.
    EXPECT_TRUE(marked());            // this thread took it now
    EXPECT_FALSE(markedInAThread());  // so another gets a connection of its own
}

}  // namespace
