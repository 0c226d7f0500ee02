#include "server/catalogue/postgres_dialect.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "core/error_codes.h"
#include "server/catalogue/catalogue_engine.h"

// Every rewrite here is a plain scan of the text, without backtracking or
// recursion, so the length of a statement costs time in proportion and no
// stack: a general query may carry a thousand literals.

namespace {

bool isWordChar(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
}

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; }

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

size_t skipBlanks(std::string_view text, size_t pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos;
}

// True when word starts at pos and no word character comes right before it.
bool wordStartsAt(std::string_view text, size_t pos, std::string_view word) {
    return text.substr(pos, word.size()) == word && (pos == 0 || !isWordChar(text[pos - 1]));
}

// True when word ends at end and no word character comes right after it.
bool wordEndsAt(std::string_view text, size_t end) { return end >= text.size() || !isWordChar(text[end]); }

// The position of word as a whole word at or after from, or npos.
size_t findWord(std::string_view text, std::string_view word, size_t from = 0) {
    for (size_t pos = text.find(word, from); pos != std::string_view::npos; pos = text.find(word, pos + 1))
        if (wordStartsAt(text, pos, word) && wordEndsAt(text, pos + word.size())) return pos;
    return std::string_view::npos;
}

// Every whole-word occurrence of from replaced by to.
std::string replaceWord(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t done = 0;
    for (size_t pos = findWord(text, from); pos != std::string_view::npos; pos = findWord(text, from, done)) {
        out.append(text.substr(done, pos - done)).append(to);
        done = pos + from.size();
    }
    return out.append(text.substr(done));
}

// Text that a statement starts with, after leading blanks, as a whole word.
bool startsWithWords(std::string_view sql, std::string_view words, size_t* after = nullptr) {
    const size_t start = skipBlanks(sql, 0);
    if (sql.substr(start, words.size()) != words || !wordEndsAt(sql, start + words.size())) return false;
    if (after != nullptr) *after = start + words.size();
    return true;
}

// The unique key that INSERT OR REPLACE replaces by, per table.
const std::map<std::string, std::vector<std::string>, std::less<>>& replaceKeys() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> keys = {
        {"access", {"object_id", "user_id"}},
        {"pending_rule_bodies", {"rule_id"}},
        {"zone_servers", {"address", "port"}},
    };
    return keys;
}

// ? outside quotes becomes $1, $2, ...; ?N becomes $N, and a later bare ?
// takes the number after the highest so far.
std::string numberPlaceholders(const std::string& sql, int& count) {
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
            while (end < sql.size() && isDigit(sql[end])) ++end;
            const int number = end > i + 1 ? std::stoi(sql.substr(i + 1, end - i - 1)) : count + 1;
            count = std::max(count, number);
            out += '$';
            out += std::to_string(number);
            i = end - 1;
            continue;
        }
        out += ch;
    }
    return out;
}

std::vector<std::string> columnList(std::string_view text) {
    std::vector<std::string> columns;
    for (size_t pos = 0; pos < text.size();) {
        if (!isWordChar(text[pos]) || isDigit(text[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < text.size() && isWordChar(text[end])) ++end;
        columns.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    return columns;
}

std::string upsertClause(std::string_view table, std::string_view columns) {
    auto key = replaceKeys().find(table);
    if (key == replaceKeys().end()) throw CatalogueError(CAT_SQL_ERR, "no replace key for table " + std::string(table));
    std::string keyText, sets;
    for (const std::string& k : key->second) keyText.append(keyText.empty() ? "" : ", ").append(k);
    for (const std::string& c : columnList(columns)) {
        if (std::find(key->second.begin(), key->second.end(), c) != key->second.end()) continue;
        sets.append(sets.empty() ? "" : ", ").append(c).append(" = EXCLUDED.").append(c);
    }
    std::string clause = " ON CONFLICT (";
    clause.append(keyText).append(") ");
    return sets.empty() ? clause.append("DO NOTHING") : clause.append("DO UPDATE SET ").append(sets);
}

// INSERT OR REPLACE INTO table(columns)rest as an upsert on the table's key.
std::string upsert(std::string_view sql, size_t afterInto) {
    size_t name = skipBlanks(sql, afterInto);
    size_t nameEnd = name;
    while (nameEnd < sql.size() && isWordChar(sql[nameEnd])) ++nameEnd;
    const size_t open = skipBlanks(sql, nameEnd);
    const size_t close = open < sql.size() && sql[open] == '(' ? sql.find(')', open) : std::string_view::npos;
    if (name == afterInto || nameEnd == name || close == std::string_view::npos) return std::string(sql);
    const std::string_view table = sql.substr(name, nameEnd - name);
    const std::string_view columns = sql.substr(open + 1, close - open - 1);
    std::string out = "INSERT INTO ";
    out.append(table).append("(").append(columns).append(")").append(sql.substr(close + 1));
    return out.append(upsertClause(table, columns));
}

std::string conflictClauses(const std::string& sql) {
    size_t after = 0;
    if (startsWithWords(sql, "INSERT OR IGNORE INTO", &after))
        return "INSERT INTO" + sql.substr(after) + " ON CONFLICT DO NOTHING";
    if (startsWithWords(sql, "INSERT OR REPLACE INTO", &after)) return upsert(sql, after);
    return sql;
}

// LIKE $N without an ESCAPE after it gets ESCAPE '': SQLite's LIKE has no
// escape character unless one is named; PostgreSQL's is the backslash.
std::string escapeBareLikes(const std::string& sql) {
    std::string out;
    size_t done = 0;
    for (size_t pos = findWord(sql, "LIKE"); pos != std::string::npos; pos = findWord(sql, "LIKE", pos + 1)) {
        size_t end = pos + 4;
        if (sql.compare(end, 2, " $") != 0 || end + 2 >= sql.size() || !isDigit(sql[end + 2])) continue;
        end += 2;
        while (end < sql.size() && isDigit(sql[end])) ++end;
        if (sql.compare(skipBlanks(sql, end), 6, "ESCAPE") == 0) continue;
        out.append(sql, done, end - done).append(" ESCAPE ''");
        done = end;
    }
    return out.append(sql, done);
}

// CAST(x AS INTEGER) would be 32 bits in PostgreSQL.
std::string wideIntegerCasts(const std::string& sql) {
    std::string out;
    size_t done = 0;
    for (size_t pos = sql.find("AS INTEGER)"); pos != std::string::npos; pos = sql.find("AS INTEGER)", pos + 1)) {
        if (!wordStartsAt(sql, pos, "AS")) continue;
        out.append(sql, done, pos - done).append("AS BIGINT)");
        done = pos + 11;
    }
    return out.append(sql, done);
}

// A unary plus keeps SQLite's planner from an index; PostgreSQL's would only
// lose the column's statistics by it and misjudge how many rows pass. Only a
// plus right after AND, OR, WHERE or ON is dropped: no sum stands there.
std::string withoutUnaryPlus(const std::string& sql) {
    std::string out;
    size_t done = 0;
    for (size_t pos = sql.find(" +"); pos != std::string::npos; pos = sql.find(" +", pos + 1)) {
        if (pos + 2 >= sql.size() || !isWordChar(sql[pos + 2]) || isDigit(sql[pos + 2])) continue;
        bool afterKeyword = false;
        for (std::string_view word : {"AND", "OR", "WHERE", "ON"})
            afterKeyword = afterKeyword || (pos >= word.size() && wordStartsAt(sql, pos - word.size(), word));
        if (!afterKeyword) continue;
        out.append(sql, done, pos + 1 - done);
        done = pos + 2;
    }
    return out.append(sql, done);
}

bool hasLineBreak(std::string_view sql) { return sql.find_first_of("\r\n") != std::string_view::npos; }

bool hasAggregate(std::string_view sql) {
    for (std::string_view name : {"MIN(", "MAX(", "COUNT(", "SUM(", "AVG("})
        for (size_t pos = sql.find(name); pos != std::string_view::npos; pos = sql.find(name, pos + 1))
            if (wordStartsAt(sql, pos, name)) return true;
    return false;
}

// The position of " LIMIT $N" when the statement ends with it, or npos.
size_t trailingLimit(std::string_view sql) {
    const size_t limit = sql.rfind(" LIMIT $");
    if (limit == std::string_view::npos || limit + 8 >= sql.size()) return std::string_view::npos;
    for (size_t i = limit + 8; i < sql.size(); ++i)
        if (!isDigit(sql[i])) return std::string_view::npos;
    return limit;
}

// SQLite lets a grouped query without aggregates select columns outside
// the group key, taking them from one row of each group; PostgreSQL says so with DISTINCT ON,
// which keeps the first row of each group in the query's order. The form
// is SELECT columns GROUP BY keys ORDER BY keys LIMIT $N, keys without
// parentheses, the last GROUP BY that fits.
std::string groupsAsDistinct(const std::string& sql) {
    constexpr std::string_view select = "SELECT ", groupBy = " GROUP BY ", orderBy = " ORDER BY ";
    const std::string_view text = sql;
    const size_t limit = trailingLimit(text);
    if (text.substr(0, select.size()) != select || limit == std::string_view::npos || hasAggregate(text)) return sql;
    for (size_t group = text.rfind(groupBy, limit); group != std::string_view::npos && group >= select.size();
         group = group == 0 ? std::string_view::npos : text.rfind(groupBy, group - 1)) {
        const std::string_view columns = text.substr(select.size(), group - select.size());
        if (group + groupBy.size() > limit || hasLineBreak(columns)) continue;
        const std::string_view rest = text.substr(group + groupBy.size(), limit - group - groupBy.size());
        if (rest.size() < orderBy.size() || (rest.size() - orderBy.size()) % 2 != 0) continue;
        const size_t keyLength = (rest.size() - orderBy.size()) / 2;
        const std::string_view keys = rest.substr(0, keyLength);
        if (rest.substr(keyLength, orderBy.size()) != orderBy || rest.substr(keyLength + orderBy.size()) != keys ||
            keys.find_first_of("()") != std::string_view::npos)
            continue;
        std::string out = "SELECT DISTINCT ON (";
        out.append(keys).append(") ").append(columns);
        return out.append(orderBy).append(keys).append(text.substr(limit));
    }
    return sql;
}

bool isCountedSubquery(const std::string& sql) {
    constexpr std::string_view counted = "SELECT COUNT(*) FROM (SELECT ";
    return sql.size() > counted.size() && sql.compare(0, counted.size(), counted) == 0 && sql.back() == ')' &&
           !hasLineBreak(sql);
}

// PostgreSQL wants a name for a subquery in FROM.
std::string nameCountedSubquery(const std::string& sql) { return isCountedSubquery(sql) ? sql + " AS counted" : sql; }

// The position of the parenthesis that closes the one at open, quotes
// skipped; npos when there is none.
size_t closingParenthesis(std::string_view sql, size_t open) {
    int depth = 0;
    char quote = 0;
    for (size_t i = open; i < sql.size(); ++i) {
        const char ch = sql[i];
        if (quote != 0) {
            if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == '(') {
            ++depth;
        } else if (ch == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The read check of a row (an EXISTS on its permission rows) stays a check
// of that row: OFFSET 0 keeps PostgreSQL from making it a join with the
// whole access table, which a page of a listing could not stop early. A
// count visits every row and keeps the join. So does a check whose
// permission rows start at a floor of object ids (a page of one
// collection): the join reads them in order from there, with the page's
// rows, and stops with it, in half the time of a check per row.
std::string accessChecksPerRow(const std::string& sql) {
    constexpr std::string_view check = "EXISTS (SELECT 1 FROM access ", floor = "a_.object_id >= $";
    if (isCountedSubquery(sql)) return sql;
    std::string out;
    size_t done = 0;
    for (size_t pos = sql.find(check); pos != std::string::npos; pos = sql.find(check, pos + 1)) {
        const size_t close = closingParenthesis(sql, pos + 7);
        if (!wordStartsAt(sql, pos, "EXISTS") || close == std::string_view::npos) continue;
        if (std::string_view(sql).substr(pos, close - pos).find(floor) != std::string_view::npos) continue;
        out.append(sql, done, close - done).append(" OFFSET 0");
        done = close;
    }
    return out.append(sql, done);
}

}  // namespace

std::string postgresStatement(const std::string& sql, int* paramCount) {
    int count = 0;
    std::string out = numberPlaceholders(conflictClauses(sql), count);
    out = accessChecksPerRow(withoutUnaryPlus(wideIntegerCasts(escapeBareLikes(out))));
    out = nameCountedSubquery(groupsAsDistinct(out));
    if (paramCount != nullptr) *paramCount = count;
    return out;
}

namespace {

std::string tableDefinition(const std::string& definition) {
    constexpr std::string_view identity = "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    const bool hasIntegerKey = findWord(definition, "INTEGER PRIMARY KEY") != std::string::npos;
    std::string table = replaceWord(definition, "INTEGER PRIMARY KEY AUTOINCREMENT", identity);
    table = replaceWord(table, "INTEGER PRIMARY KEY", identity);
    table = replaceWord(table, "INTEGER", "BIGINT");
    table = replaceWord(table, "BLOB", "BYTEA");
    table = replaceWord(table, "TEXT", "TEXT COLLATE \"C\"");
    if (!hasIntegerKey) {
        const size_t close = table.rfind(')');
        if (close != std::string::npos) table.insert(close, ", rowid BIGINT GENERATED ALWAYS AS IDENTITY");
    }
    return table;
}

}  // namespace

std::string postgresSchema(const std::string& ddl) {
    std::string out;
    size_t start = 0;
    while (start < ddl.size()) {
        size_t end = ddl.find(';', start);
        if (end == std::string::npos) end = ddl.size();
        std::string statement = ddl.substr(start, end - start);
        if (startsWithWords(statement, "CREATE TABLE")) statement = tableDefinition(statement);
        if (statement.find_first_not_of(" \t\r\n") != std::string::npos) out += statement + ";";
        start = end + 1;
    }
    return out;
}
