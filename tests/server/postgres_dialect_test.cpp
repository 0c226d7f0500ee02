// The PostgreSQL form of the server's SQLite-dialect statements and schema.
#include <gtest/gtest.h>

#include <string>

#include "server/catalogue/catalogue.h"
#include "server/catalogue/postgres_dialect.h"

namespace {

// Feeds SQLite-dialect statements and schema text to the two rewriting functions and compares the
// result with the expected PostgreSQL text, character by character. No database is involved, so
// spacing and clause order in the output are pinned as well. The tests go from single statements
// through a refused table and very long statements to the schema.
struct StatementCase {
    const char* sqlite;
    const char* postgres;
    // The highest parameter number, not the number of marks: "LIKE ?12 ESCAPE ?" has two marks but
    // gives 13, since a bare ? takes the number after the highest one so far.
    int params;
};

// Question marks inside quotes are text and keep their form. LIKE without an escape gets ESCAPE
// '', because PostgreSQL would otherwise take a backslash in the pattern as an escape while SQLite
// has none by default. INSERT OR REPLACE becomes an upsert on the table's key, which updates the
// columns outside that key.
TEST(PostgresDialect, StatementsKeepTheirMeaning) {
    // A GROUP BY on one plain column without an aggregate becomes DISTINCT ON, since SQLite lets
    // other columns stand beside the grouped one and PostgreSQL in general does not. Aggregates,
    // several columns and expressions keep their GROUP BY. A unary plus before a column is
    // dropped, a binary one stays. OFFSET 0 goes into the EXISTS of a limited listing, which keeps
    // PostgreSQL from turning the subquery into a join; the quoted parentheses in that row must
    // not end the subquery early.
    const StatementCase cases[] = {
        {"SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = $1 AND c = $2", 2},
        {"SELECT 'a?b', \"q?\" FROM t WHERE x = ?", "SELECT 'a?b', \"q?\" FROM t WHERE x = $1", 1},
        {"SELECT 'it''s?' WHERE x = ?", "SELECT 'it''s?' WHERE x = $1", 1},
        {"WHERE a = ?1 OR substr(?1, 1) = b AND c = ?", "WHERE a = $1 OR substr($1, 1) = b AND c = $2", 2},
        {"WHERE n LIKE ? AND m NOT LIKE ?", "WHERE n LIKE $1 ESCAPE '' AND m NOT LIKE $2 ESCAPE ''", 2},
        {"WHERE n LIKE ? ESCAPE ?", "WHERE n LIKE $1 ESCAPE $2", 2},
        {"WHERE n LIKE ?12 ESCAPE ?", "WHERE n LIKE $12 ESCAPE $13", 13},
        {"WHERE n LIKE ?12", "WHERE n LIKE $12 ESCAPE ''", 12},
        {"SELECT ALIKE ? FROM t", "SELECT ALIKE $1 FROM t", 1},
        {"INSERT OR IGNORE INTO g(a, b) VALUES(?, ?)", "INSERT INTO g(a, b) VALUES($1, $2) ON CONFLICT DO NOTHING", 2},
        {"INSERT OR REPLACE INTO access(object_id, user_id, access_level, access_name) VALUES(?, ?, ?, ?)",
         "INSERT INTO access(object_id, user_id, access_level, access_name) VALUES($1, $2, $3, $4) ON CONFLICT "
         "(object_id, user_id) DO UPDATE SET access_level = EXCLUDED.access_level, access_name = "
         "EXCLUDED.access_name",
         4},
        {"SELECT CAST(t AS INTEGER) FROM p", "SELECT CAST(t AS BIGINT) FROM p", 0},
        {"SELECT CAST(t HAS INTEGER) FROM p", "SELECT CAST(t HAS INTEGER) FROM p", 0},
        {"  INSERT OR REPLACE INTO zone_servers (address, port, seen) VALUES(?, ?, ?)",
         "INSERT INTO zone_servers(address, port, seen) VALUES($1, $2, $3) ON CONFLICT (address, port) DO UPDATE "
         "SET seen = EXCLUDED.seen",
         3},
        {"SELECT 1 FROM a WHERE +a.u IN (1, 2) AND x = ? + 1 AND +a.l >= 3 OR y = ? +z",
         "SELECT 1 FROM a WHERE a.u IN (1, 2) AND x = $1 + 1 AND a.l >= 3 OR y = $2 +z", 2},
        {"SELECT d.a, d.id FROM d WHERE x = ? GROUP BY d.id ORDER BY d.id LIMIT ?",
         "SELECT DISTINCT ON (d.id) d.a, d.id FROM d WHERE x = $1 ORDER BY d.id LIMIT $2", 2},
        {"SELECT id, MIN(n) FROM d GROUP BY id ORDER BY id LIMIT ?",
         "SELECT id, MIN(n) FROM d GROUP BY id ORDER BY id LIMIT $1", 1},
        {"SELECT a FROM d GROUP BY a, b ORDER BY a LIMIT ?", "SELECT a FROM d GROUP BY a, b ORDER BY a LIMIT $1", 1},
        {"SELECT a FROM d GROUP BY f(a) ORDER BY f(a) LIMIT ?", "SELECT a FROM d GROUP BY f(a) ORDER BY f(a) LIMIT $1",
         1},
        {"SELECT COUNT(*) FROM (SELECT 1 FROM d GROUP BY d.id)",
         "SELECT COUNT(*) FROM (SELECT 1 FROM d GROUP BY d.id) AS counted", 0},
        {"SELECT n FROM d WHERE EXISTS (SELECT 1 FROM access a_ WHERE a_.o = d.id AND a_.n IN ('(', ')')) "
         "AND x = ? LIMIT ?",
         "SELECT n FROM d WHERE EXISTS (SELECT 1 FROM access a_ WHERE a_.o = d.id AND a_.n IN ('(', ')') OFFSET 0) "
         "AND x = $1 LIMIT $2",
         2},
        {"SELECT n FROM d WHERE EXISTS (SELECT 1 FROM access a_ WHERE a_.object_id = d.id AND a_.object_id >= ?) "
         "AND x = ? LIMIT ?",
         "SELECT n FROM d WHERE EXISTS (SELECT 1 FROM access a_ WHERE a_.object_id = d.id AND a_.object_id >= $1) "
         "AND x = $2 LIMIT $3",
         3},
        {"SELECT COUNT(*) FROM (SELECT 1 FROM d WHERE EXISTS (SELECT 1 FROM access a_ WHERE a_.o = d.id))",
         "SELECT COUNT(*) FROM (SELECT 1 FROM d WHERE EXISTS (SELECT 1 FROM access a_ WHERE a_.o = d.id)) AS counted",
         0},
    };
    for (const StatementCase& c : cases) {
        // Starts at -1 so that a rewrite that leaves the count unset also fails in the rows that
        // expect 0.
        int params = -1;
        EXPECT_EQ(postgresStatement(c.sqlite, &params), c.postgres) << c.sqlite;
        EXPECT_EQ(params, c.params) << c.sqlite;
    }
}

TEST(PostgresDialect, TablesWithoutAReplaceKeyAreRefused) {
    // An upsert that updates needs a named conflict key. None is known for users, so the rewrite
    // throws instead of producing a statement with another meaning.
    EXPECT_THROW(postgresStatement("INSERT OR REPLACE INTO users(user_id) VALUES(?)"), CatalogueError);
}

// A general query at the limits of the server and far beyond: the rewrite
// takes no stack in proportion to the length of the statement.
TEST(PostgresDialect, LongStatementsAreRewrittenInOnePass) {
    // The largest size is beyond the 65535 parameters that PostgreSQL accepts in one statement;
    // that does no harm here, as the text is compared and not run.
    for (const int literals : {1000, 8000, 100000}) {
        std::string marks, numbered;
        for (int i = 1; i <= literals; ++i) {
            marks += i > 1 ? ",?" : "?";
            numbered += (i > 1 ? ",$" : "$") + std::to_string(i);
        }
        // With 1000 literals the LIKE pattern becomes $1001 and the limit $1002, so params is
        // 1002.
        const std::string next = std::to_string(literals + 1), last = std::to_string(literals + 2);
        int params = 0;
        // The GROUP BY at the far end decides what stands after the first SELECT, so the rewrite
        // has to connect both ends across the long list.
        EXPECT_EQ(postgresStatement("SELECT d.a, d.id FROM d WHERE d.n IN (" + marks +
                                        ") AND d.m LIKE ? GROUP BY d.id ORDER BY d.id LIMIT ?",
                                    &params),
                  "SELECT DISTINCT ON (d.id) d.a, d.id FROM d WHERE d.n IN (" + numbered + ") AND d.m LIKE $" + next +
                      " ESCAPE '' ORDER BY d.id LIMIT $" + last)
            << literals;
        EXPECT_EQ(params, literals + 2);
        EXPECT_EQ(
            postgresStatement("SELECT COUNT(*) FROM (SELECT 1 FROM d WHERE d.n IN (" + marks + ") GROUP BY d.id)"),
            "SELECT COUNT(*) FROM (SELECT 1 FROM d WHERE d.n IN (" + numbered + ") GROUP BY d.id) AS counted")
            << literals;
    }
}

TEST(PostgresDialect, SchemaGetsIdentitiesByteOrderTextAndRowids) {
    // SQLite integers hold 64 bits, hence BIGINT. Table t has its id as row number, while m has a
    // composite key, so the implicit rowid of SQLite is added as a real column. BY DEFAULT lets an
    // insert supply its own id; ALWAYS refuses that for rowid unless it is overridden. The "C"
    // collation orders text by bytes.
    const std::string ddl = postgresSchema(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, n TEXT NOT NULL, k BLOB, c INTEGER NOT NULL DEFAULT 0);\n"
        "CREATE TABLE m(a INTEGER NOT NULL, b INTEGER NOT NULL, PRIMARY KEY(a, b));\n"
        "CREATE INDEX m_by_b ON m(b, a);\n");
    EXPECT_EQ(ddl,
              "CREATE TABLE t(id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, n TEXT COLLATE \"C\" NOT NULL, "
              "k BYTEA, c BIGINT NOT NULL DEFAULT 0);\n"
              "CREATE TABLE m(a BIGINT NOT NULL, b BIGINT NOT NULL, PRIMARY KEY(a, b), rowid BIGINT GENERATED ALWAYS "
              "AS IDENTITY);\n"
              "CREATE INDEX m_by_b ON m(b, a);");
}

}  // namespace
