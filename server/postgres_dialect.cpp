/*
 * Rewrites SQLite-dialect SQL for PostgreSQL by pattern, not by parsing, so statements have to be
 * spelled the way the expressions expect. A query passes through a fixed chain, conflict clauses,
 * placeholder numbers, LIKE, casts, grouping and counted subqueries, and later steps read the text
 * earlier ones left. Schema text takes a separate road: it is cut into statements, of which only
 * CREATE TABLE is changed.
 */
#include "server/postgres_dialect.h"

#include <algorithm>
#include <map>
#include <regex>
#include <vector>

#include "core/error_codes.h"
#include "server/catalogue.h"

namespace {

// The unique key that INSERT OR REPLACE replaces by, per table.
const std::map<std::string, std::vector<std::string>>& replaceKeys() {
    static const std::map<std::string, std::vector<std::string>> keys = {
        {"access", {"object_id", "user_id"}},
        {"pending_rule_bodies", {"rule_id"}},
        {"zone_servers", {"address", "port"}},
    };
    return keys;
}

// ? outside quotes becomes $1, $2, ...; ?N becomes $N, and a later bare ?
// takes the number after the highest so far.
std::string numberPlaceholders(const std::string& sql, int& count) {
    // In "a = ?2 AND b = ?" the first gives $2 and raises count to 2, so the second gives $3.
    std::string out;
    out.reserve(sql.size() + 16);
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char ch = sql[i];
        if (quote != 0) {
            if (ch == quote) quote = 0;  // a doubled quote reopens at once
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == '?') {
            size_t end = i + 1;
            while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9') ++end;
            const int number = end > i + 1 ? std::stoi(sql.substr(i + 1, end - i - 1)) : count + 1;
            count = std::max(count, number);
            out += '$' + std::to_string(number);
            // The loop's ++i then lands on the first character after the digits.
            i = end - 1;
            continue;
        }
        out += ch;
    }
    return out;
}

std::vector<std::string> columnList(const std::string& text) {
    std::vector<std::string> columns;
    static const std::regex word(R"([A-Za-z_][A-Za-z_0-9]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        columns.push_back(it->str());
    return columns;
}

// For access with columns object_id, user_id and, say, level this gives ON CONFLICT (object_id,
// user_id) DO UPDATE SET level = EXCLUDED.level. With key columns alone there is nothing to set
// and the clause is DO NOTHING. A table without an entry in replaceKeys throws.
std::string upsertClause(const std::string& table, const std::string& columns) {
    auto key = replaceKeys().find(table);
    if (key == replaceKeys().end()) throw CatalogueError(CAT_SQL_ERR, "no replace key for table " + table);
    std::string keyText, sets;
    for (const std::string& k : key->second) keyText += (keyText.empty() ? "" : ", ") + k;
    for (const std::string& c : columnList(columns)) {
        bool isKey = false;
        for (const std::string& k : key->second) isKey = isKey || k == c;
        if (!isKey) sets += (sets.empty() ? "" : ", ") + c + " = EXCLUDED." + c;
    }
    return " ON CONFLICT (" + keyText + ") " + (sets.empty() ? "DO NOTHING" : "DO UPDATE SET " + sets);
}

// PostgreSQL wants the conflict rule at the end, so the OR words are cut from the head and the
// clause goes behind the rest of the statement. Text matching neither pattern comes back
// unchanged.
std::string conflictClauses(const std::string& sql) {
    static const std::regex ignore(R"(^\s*INSERT OR IGNORE INTO\b)");
    static const std::regex replace(R"(^\s*INSERT OR REPLACE INTO\s+([A-Za-z_0-9]+)\s*\(([^)]*)\))");
    std::smatch m;
    if (std::regex_search(sql, m, ignore)) return "INSERT INTO" + m.suffix().str() + " ON CONFLICT DO NOTHING";
    if (std::regex_search(sql, m, replace))
        return "INSERT INTO " + m[1].str() + "(" + m[2].str() + ")" + m.suffix().str() + upsertClause(m[1], m[2]);
    return sql;
}

// SQLite lets a grouped query without aggregates select columns outside
// the group key, taking them from one row of each group; PostgreSQL says so with DISTINCT ON,
// which keeps the first row of each group in the query's order.
std::string groupsAsDistinct(const std::string& sql) {
    // The \2 demands that ORDER BY repeat the GROUP BY list exactly, since DISTINCT ON needs the
    // rows sorted by its own expressions first. LIMIT must already be a $ number, so this runs
    // after numberPlaceholders.
    static const std::regex grouped(R"(^SELECT (.*) GROUP BY ([^()]*?) ORDER BY \2 LIMIT (\$[0-9]+)$)");
    std::smatch m;
    static const std::regex aggregate(R"(\b(MIN|MAX|COUNT|SUM|AVG)\()");
    if (!std::regex_match(sql, m, grouped) || std::regex_search(sql, aggregate)) return sql;
    return "SELECT DISTINCT ON (" + m[2].str() + ") " + m[1].str() + " ORDER BY " + m[2].str() + " LIMIT " +
           m[3].str();
}

// PostgreSQL wants a name for a subquery in FROM.
std::string nameCountedSubquery(const std::string& sql) {
    static const std::regex counted(R"(^SELECT COUNT\(\*\) FROM \(SELECT .*\)$)");
    return std::regex_match(sql, counted) ? sql + " AS counted" : sql;
}

}  // namespace

// paramCount gets the highest number, not the number of question marks: ?1 used twice counts as 1.
std::string postgresStatement(const std::string& sql, int* paramCount) {
    int count = 0;
    std::string out = numberPlaceholders(conflictClauses(sql), count);
    // SQLite's LIKE has no escape character unless one is named; PostgreSQL's
    // is the backslash.
    static const std::regex bareLike(R"(\bLIKE (\$[0-9]+)(?!\s*ESCAPE))");
    // The $1 here is the expression's first group, so LIKE $3 becomes LIKE $3 ESCAPE ''.
    out = std::regex_replace(out, bareLike, "LIKE $1 ESCAPE ''");
    static const std::regex intCast(R"(\bAS INTEGER\))");
    out = std::regex_replace(out, intCast, "AS BIGINT)");
    out = nameCountedSubquery(groupsAsDistinct(out));
    if (paramCount != nullptr) *paramCount = count;
    return out;
}

namespace {

std::string tableDefinition(std::string table) {
    static const std::regex integerKey(R"(\bINTEGER PRIMARY KEY( AUTOINCREMENT)?\b)");
    const bool hasIntegerKey = std::regex_search(table, integerKey);
    // Has to precede the plain INTEGER rule, which would leave BIGINT PRIMARY KEY with nothing to
    // generate its values. BY DEFAULT still accepts an explicit id.
    table = std::regex_replace(table, integerKey, "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    table = std::regex_replace(table, std::regex(R"(\bINTEGER\b)"), "BIGINT");
    table = std::regex_replace(table, std::regex(R"(\bBLOB\b)"), "BYTEA");
    table = std::regex_replace(table, std::regex(R"(\bTEXT\b)"), "TEXT COLLATE \"C\"");
    if (!hasIntegerKey) {
        const size_t close = table.rfind(')');
        if (close != std::string::npos) table.insert(close, ", rowid BIGINT GENERATED ALWAYS AS IDENTITY");
    }
    return table;
}

}  // namespace

// Cuts at each semicolon without regard to quotes, so the DDL must not hold one inside a literal.
// The last statement may lack its semicolon; blank pieces are dropped.
std::string postgresSchema(const std::string& ddl) {
    std::string out;
    size_t start = 0;
    static const std::regex createTable(R"(^\s*CREATE TABLE\b)");
    while (start < ddl.size()) {
        size_t end = ddl.find(';', start);
        if (end == std::string::npos) end = ddl.size();
        std::string statement = ddl.substr(start, end - start);
        if (std::regex_search(statement, createTable)) statement = tableDefinition(statement);
        if (statement.find_first_not_of(" \t\r\n") != std::string::npos) out += statement + ";";
        start = end + 1;
    }
    return out;
}
