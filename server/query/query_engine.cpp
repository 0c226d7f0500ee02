#include "server/query/query_engine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/error_codes.h"
#include "server/access/access.h"
#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/query/query_columns.h"
#include "server/query/query_condition.h"
#include "server/query/query_cursors.h"

namespace {

using E = QueryEntity;
constexpr int kEntityCount = static_cast<int>(E::Count);
constexpr int kMaxRowsCap = 10000;
constexpr size_t kMaxPageBytes = 16u * 1024 * 1024;

int idx(E e) { return static_cast<int>(e); }

// How a table joins onto one already in the query.
struct JoinOption {
    E anchor;
    const char* clause;
};

const char* fromClause(E e) {
    switch (e) {
        case E::Collection: return "collections c";
        case E::DataObject: return "data_objects d";
        case E::DataMeta: return "metadata dm";
        case E::CollMeta: return "metadata cm";
        case E::DataAccess: return "access da";
        case E::CollAccess: return "access ca";
        case E::User: return "users u";
        case E::Group: return "users g";
        case E::Resource: return "resources r";
        case E::RescGroup: return "resc_groups rg";
        case E::Zone: return "zones z";
        case E::Rule: return "pending_rules rule";
        case E::Count: break;
    }
    return "";
}

std::vector<JoinOption> joinsOf(E e) {
    switch (e) {
        case E::DataObject: return {{E::Collection, "JOIN data_objects d ON d.coll_id = c.coll_id"}};
        case E::DataMeta: return {{E::DataObject, "JOIN metadata dm ON dm.object_id = d.data_id"}};
        case E::CollMeta: return {{E::Collection, "JOIN metadata cm ON cm.object_id = c.coll_id"}};
        case E::DataAccess: return {{E::DataObject, "JOIN access da ON da.object_id = d.data_id"}};
        case E::CollAccess: return {{E::Collection, "JOIN access ca ON ca.object_id = c.coll_id"}};
        case E::User:
            return {{E::DataAccess, "JOIN users u ON u.user_id = da.user_id"},
                    {E::CollAccess, "JOIN users u ON u.user_id = ca.user_id"}};
        case E::Group:
            return {
                {E::User, "JOIN group_members gm ON gm.user_id = u.user_id JOIN users g ON g.user_id = gm.group_id"}};
        case E::Resource: return {{E::DataObject, "JOIN resources r ON r.resc_name = d.resc_name"}};
        case E::RescGroup:
            return {{E::Resource,
                     "JOIN resc_group_members rgm ON rgm.resc_id = r.resc_id "
                     "JOIN resc_groups rg ON rg.group_id = rgm.group_id"}};
        default: return {};
    }
}

const char* keyOf(E e) {
    switch (e) {
        case E::Collection: return "c.coll_id";
        case E::DataObject: return "d.data_id";
        case E::DataMeta: return "dm.meta_id";
        case E::CollMeta: return "cm.meta_id";
        case E::DataAccess: return "da.access_id";
        case E::CollAccess: return "ca.access_id";
        case E::User: return "u.user_id";
        case E::Group: return "g.user_id";
        case E::Resource: return "r.resc_id";
        case E::RescGroup: return "rg.group_id";
        case E::Zone: return "z.zone_id";
        case E::Rule: return "rule.rule_id";
        case E::Count: break;
    }
    return "";
}

// Tables whose one row fixes the row of another: child -> parent.
bool determines(E child, E parent) {
    switch (parent) {
        case E::Collection:
            return child == E::DataObject || child == E::CollMeta || child == E::CollAccess || child == E::DataMeta ||
                   child == E::DataAccess;
        case E::DataObject: return child == E::DataMeta || child == E::DataAccess;
        case E::User: return child == E::DataAccess || child == E::CollAccess;
        default: return false;
    }
}

struct Parameter {
    std::string text;
    bool asInteger;
    long long integer;
};

struct SqlParts {
    std::array<bool, kEntityCount> used{};
    std::array<bool, kEntityCount> selected{};
    bool replicaKey = false;
    std::string from;
    std::vector<std::string> where;
    std::vector<Parameter> params;
    std::vector<std::string> keys;
    bool groupBy = false;
    bool collectionBeyondName = false;  // a column of the collection row other than its id and name
    // The data objects of one collection (pinCollection): no id of theirs
    // is below firstObject; the read check of each takes the permission
    // rows from a floor on (the parameter at floorParam), the page's first
    // possible id.
    bool pinned = false;
    std::int64_t firstObject = 0;
    int floorParam = -1;
};

Parameter parameterFor(const QueryColumn& column, const std::string& literal) {
    Parameter p{literal, false, 0};
    if (column.numeric && !literal.empty()) {
        char* end = nullptr;
        long long v = std::strtoll(literal.c_str(), &end, 10);
        if (end && *end == '\0') {
            p.asInteger = true;
            p.integer = v;
        }
    }
    return p;
}

// True when a literal is a decimal number that is not an integer ("2.5").
bool isFraction(const std::string& literal) {
    if (literal.empty() || literal.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    std::strtoll(literal.c_str(), &end, 10);
    if (end && *end == '\0') return false;
    std::strtod(literal.c_str(), &end);
    return end && *end == '\0';
}

// The SQL of one condition text on the column expression expr; its
// literals go to params in order.
bool conditionSql(const QueryColumn& column, const std::string& expr, const std::string& text, std::string& sql,
                  std::vector<Parameter>& params) {
    ParsedCondition parsed;
    if (!parseCondition(text, parsed)) return false;
    sql = "(";
    for (size_t a = 0; a < parsed.alternatives.size(); ++a) {
        if (a) sql += " OR ";
        sql += "(";
        for (size_t t = 0; t < parsed.alternatives[a].size(); ++t) {
            const ConditionTerm& term = parsed.alternatives[a][t];
            if (t) sql += " AND ";
            // A number matches a pattern by its digits, and compares with a
            // fraction as a real number, on both engines (PostgreSQL has no
            // LIKE on numbers and reads no fraction as an integer).
            const bool pattern = term.op == "LIKE" || term.op == "NOT LIKE";
            const bool real =
                column.numeric && !pattern && std::any_of(term.literals.begin(), term.literals.end(), isFraction);
            if (column.numeric && pattern)
                sql += "CAST(" + expr + " AS TEXT)";
            else
                sql += real ? "CAST(" + expr + " AS REAL)" : expr;
            const std::string value = real ? "CAST(? AS REAL)" : "?";
            if (term.op == "IN") {
                sql += " IN (";
                for (size_t i = 0; i < term.literals.size(); ++i) sql += (i ? "," : "") + value;
                sql += ")";
            } else if (term.op == "BETWEEN") {
                sql.append(" BETWEEN ").append(value).append(" AND ").append(value);
            } else {
                sql += " " + term.op + " " + value;
            }
            for (const std::string& lit : term.literals) params.push_back(parameterFor(column, lit));
            if (!term.escape.empty()) {
                sql += " ESCAPE ?";
                params.push_back(Parameter{term.escape, false, 0});
            }
        }
        sql += ")";
    }
    sql += ")";
    return true;
}

bool addCondition(SqlParts& parts, const QueryColumn& column, const std::string& text) {
    std::string sql;
    if (!conditionSql(column, column.expression, text, sql, parts.params)) return false;
    parts.where.push_back(sql);
    return true;
}

bool isMetadata(E e) { return e == E::DataMeta || e == E::CollMeta; }

// The k-th condition on an attribute, value or unit column (k > 0) speaks of
// a further metadata triple that the object must carry, together with the
// k-th conditions on the other two columns of its kind.
struct ExtraTriple {
    E entity;
    int occurrence;
    std::vector<std::string> sql;
    std::vector<Parameter> params;
};

bool addExtraTripleCondition(std::vector<ExtraTriple>& extras, const QueryColumn& column, int occurrence,
                             const std::string& text) {
    ExtraTriple* triple = nullptr;
    for (ExtraTriple& t : extras)
        if (t.entity == column.entity && t.occurrence == occurrence) triple = &t;
    if (triple == nullptr) triple = &extras.emplace_back(ExtraTriple{column.entity, occurrence, {}, {}});
    const std::string field = std::strchr(column.expression, '.') + 1;
    std::string sql;
    if (!conditionSql(column, "xm." + field, text, sql, triple->params)) return false;
    triple->sql.push_back(sql);
    return true;
}

void addExtraTriples(SqlParts& parts, const std::vector<ExtraTriple>& extras) {
    for (const ExtraTriple& t : extras) {
        const char* owner = t.entity == E::DataMeta ? "d.data_id" : "c.coll_id";
        std::string sql = std::string("EXISTS (SELECT 1 FROM metadata xm WHERE xm.object_id = ") + owner;
        for (const std::string& condition : t.sql) sql += " AND " + condition;
        parts.where.push_back(sql + ")");
        parts.params.insert(parts.params.end(), t.params.begin(), t.params.end());
    }
}

bool buildFrom(SqlParts& parts) {
    std::array<bool, kEntityCount> joined{};
    bool first = true;
    for (int i = 0; i < kEntityCount; ++i) {
        if (!parts.used[i]) continue;
        E e = static_cast<E>(i);
        if (first) {
            parts.from = fromClause(e);
            first = false;
        } else {
            bool linked = false;
            for (const JoinOption& j : joinsOf(e)) {
                if (joined[idx(j.anchor)]) {
                    parts.from += std::string(" ") + j.clause;
                    linked = true;
                    break;
                }
            }
            if (!linked) return false;
        }
        joined[i] = true;
    }
    return !first;
}

// The rows of the table whose key is idExpr (collection c is always joined
// with it) that the identity may read.
void requireReadable(SqlParts& parts, const Identity& who, const char* idExpr, const std::string& orElse = "",
                     const std::string& orElseParam = "", const std::string& rowTerm = "") {
    std::vector<std::string> texts;
    std::string condition = accessCondition(who, AccessLevel::Read, idExpr, "c.coll_name", texts, rowTerm);
    for (std::string& t : texts) parts.params.push_back(Parameter{std::move(t), false, 0});
    if (!orElse.empty()) {
        condition = "(" + condition + " OR " + orElse + ")";
        parts.params.push_back(Parameter{orElseParam, false, 0});
    }
    parts.where.push_back(condition);
}

// The columns that a readable data object's row carries of its collection:
// its id and its name, which are part of the object's own path.
bool isCollectionName(const QueryColumn& column) {
    return column.entity == E::Collection && (column.number == 500 || column.number == 501);
}

void noteColumn(SqlParts& parts, const QueryColumn& column) {
    parts.used[idx(column.entity)] = true;
    if (column.entity == E::Collection && !isCollectionName(column)) parts.collectionBeyondName = true;
}

// Every joined table passes its own rule, whatever columns are selected:
// data objects with their metadata and permission rows need read on the
// object, collection metadata and permission rows read on the collection,
// and collection rows read or a home collection's name. A readable data
// object's row alone carries its collection's id and name.
void addVisibility(SqlParts& parts, const ServerConfig& config, const Identity& who) {
    if (who.isAdmin()) return;
    if (parts.used[idx(E::DataObject)] && parts.pinned) {
        parts.floorParam = static_cast<int>(parts.params.size());
        parts.params.push_back(Parameter{"", true, parts.firstObject});
        requireReadable(parts, who, "d.data_id", "", "", "a_.object_id >= ?");
    } else if (parts.used[idx(E::DataObject)]) {
        requireReadable(parts, who, "d.data_id");
    }
    if (parts.used[idx(E::CollMeta)] || parts.used[idx(E::CollAccess)])
        requireReadable(parts, who, "c.coll_id");
    else if (parts.used[idx(E::Collection)] && (!parts.used[idx(E::DataObject)] || parts.collectionBeyondName))
        requireReadable(parts, who, "c.coll_id", "c.parent_name = ?", "/" + config.zone + "/home");
    if (parts.used[idx(E::Rule)]) {
        parts.where.push_back("rule.user_name = ?");
        parts.params.push_back(Parameter{who.clientUser, false, 0});
    }
    if (parts.used[idx(E::Group)] && !parts.used[idx(E::User)]) parts.where.push_back("g.user_type = 'koltgroup'");
}

void chooseKeys(SqlParts& parts) {
    std::array<bool, kEntityCount> inKey{};
    for (int i = 0; i < kEntityCount; ++i) {
        if (!parts.selected[i]) continue;
        bool redundant = false;
        for (int j = 0; j < kEntityCount; ++j)
            if (j != i && parts.selected[j] && determines(static_cast<E>(j), static_cast<E>(i))) redundant = true;
        inKey[i] = !redundant;
    }
    for (int i = 0; i < kEntityCount; ++i) {
        if (!inKey[i]) continue;
        parts.keys.push_back(keyOf(static_cast<E>(i)));
        if (static_cast<E>(i) == E::DataObject && parts.replicaKey) parts.keys.push_back("d.repl_num");
    }
    // Rows repeat when a joined table is neither in the key nor fixed by it.
    for (int i = 0; i < kEntityCount; ++i) {
        if (!parts.used[i] || inKey[i]) continue;
        if (static_cast<E>(i) == E::DataObject) {  // one row per replica: never fixed by a child row
            parts.groupBy = true;
            continue;
        }
        bool fixed = false;
        for (int j = 0; j < kEntityCount; ++j)
            if (inKey[j] && determines(static_cast<E>(j), static_cast<E>(i))) fixed = true;
        if (!fixed) parts.groupBy = true;
    }
    if (parts.used[idx(E::DataObject)] && !parts.replicaKey && inKey[idx(E::DataObject)]) parts.groupBy = true;
}

std::string joinList(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
    return out;
}

std::string signatureOf(const QueryRequest& r) {
    std::string s = std::to_string(r.options) + "|" + r.zone + "|";
    for (int c : r.selects) s += std::to_string(c) + ",";
    s += "|";
    for (const auto& [col, text] : r.conditions) s += std::to_string(col) + "=" + text + "\x1f";
    return s;
}

void bindAll(Statement& st, const std::vector<Parameter>& params, int first = 1) {
    int i = first;
    for (const Parameter& p : params) {
        if (p.asInteger)
            st.bind(i++, static_cast<std::int64_t>(p.integer));
        else
            st.bind(i++, p.text);
    }
}

int countRows(Db& db, const SqlParts& parts, const std::string& whereSql) {
    std::string sql = "SELECT COUNT(*) FROM (SELECT 1 FROM " + parts.from + whereSql;
    if (parts.groupBy) sql += " GROUP BY " + joinList(parts.keys, ", ");
    sql += ")";
    auto st = db.prepare(sql);
    bindAll(st, parts.params);
    return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

// The single name of an equality condition on the collection name ("=
// 'x'"), or null.
const std::string* collectionNamed(const QueryRequest& request, ParsedCondition& parsed) {
    for (const auto& [number, text] : request.conditions) {
        const QueryColumn* column = findQueryColumn(number);
        if (column == nullptr || std::strcmp(column->expression, "c.coll_name") != 0 || !parseCondition(text, parsed))
            continue;
        if (parsed.alternatives.size() != 1 || parsed.alternatives[0].size() != 1) continue;
        const ConditionTerm& term = parsed.alternatives[0][0];
        if (term.op == "=" && term.literals.size() == 1) return &term.literals[0];
    }
    return nullptr;
}

// The data objects of a collection named by an equality get its id as a
// condition of their own: each page is then read from the collection's
// index in key order, from the last key on. (PostgreSQL cannot see that
// order through the join on the name, and would sort what remains of the
// collection for every page.)
void pinCollection(Db& db, const QueryRequest& request, SqlParts& parts) {
    ParsedCondition parsed;
    const std::string* name = parts.used[idx(E::DataObject)] ? collectionNamed(request, parsed) : nullptr;
    if (name == nullptr) return;
    auto s = db.prepare(
        "SELECT coll_id, (SELECT MIN(data_id) FROM data_objects WHERE coll_id = c.coll_id) "
        "FROM collections c WHERE coll_name = ?");
    s.bindAll(*name);
    const bool found = s.step();
    parts.where.push_back("d.coll_id = ?");
    parts.params.push_back(Parameter{"", true, found ? s.int64(0) : -1});
    parts.pinned = true;
    parts.firstObject = found ? s.int64(1) : 0;
}

// A request turned into SQL: its tables, conditions and paging key.
struct QueryPlan {
    SqlParts parts;
    std::vector<const QueryColumn*> selected;
    std::string whereSql;
    std::string keyList;
};

int planQuery(Db& db, const ServerConfig& config, const Identity& who, const QueryRequest& request, QueryPlan& plan) {
    SqlParts& parts = plan.parts;
    for (int number : request.selects) {
        const QueryColumn* column = findQueryColumn(number);
        if (!column) return CAT_INVALID_ARGUMENT;
        plan.selected.push_back(column);
        noteColumn(parts, *column);
        parts.selected[idx(column->entity)] = true;
        if (column->perReplica) parts.replicaKey = true;
    }
    std::map<int, int> occurrences;
    std::vector<ExtraTriple> extras;
    for (const auto& [number, text] : request.conditions) {
        const QueryColumn* column = findQueryColumn(number);
        if (!column) return CAT_INVALID_ARGUMENT;
        const int occurrence = occurrences[number]++;
        if (occurrence > 0 && isMetadata(column->entity)) {
            if (!addExtraTripleCondition(extras, *column, occurrence, text)) return CAT_INVALID_ARGUMENT;
            continue;
        }
        if (!addCondition(parts, *column, text)) return CAT_INVALID_ARGUMENT;
        noteColumn(parts, *column);
    }
    addExtraTriples(parts, extras);
    if (parts.used[idx(E::DataMeta)] || parts.used[idx(E::DataAccess)]) parts.used[idx(E::DataObject)] = true;
    if (parts.used[idx(E::DataObject)] || parts.used[idx(E::CollMeta)] || parts.used[idx(E::CollAccess)])
        parts.used[idx(E::Collection)] = true;
    if (!buildFrom(parts)) return CAT_INVALID_ARGUMENT;
    pinCollection(db, request, parts);
    addVisibility(parts, config, who);
    chooseKeys(parts);
    plan.whereSql = parts.where.empty() ? "" : " WHERE " + joinList(parts.where, " AND ");
    plan.keyList = joinList(parts.keys, ", ");
    return 0;
}

// The page text of a value. Integers are formatted here rather than by
// SQLite, which would keep a text copy inside the statement.
// Returns the length of the value.
size_t appendValue(const Statement& st, const QueryColumn& column, int index, QueryRows& rows) {
    if (column.numeric && st.isInteger(index)) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, st.int64(index)).ptr;
        const std::string_view value(digits, static_cast<size_t>(end - digits));
        rows.append(value);
        return value.size();
    }
    const std::string_view value = st.textView(index);
    rows.append(value);
    return value.size();
}

// One page of at most limit rows after the key afterKey (null: from the
// start). lastKey gets the key of the last row; more tells whether rows follow.
void fetchPage(Db& db, const QueryPlan& plan, const std::vector<std::int64_t>* afterKey, int limit, QueryPage& page,
               std::vector<std::int64_t>& lastKey, bool& more) {
    const SqlParts& parts = plan.parts;
    std::string sql = "SELECT ";
    for (const QueryColumn* c : plan.selected) sql += std::string(c->expression) + ", ";
    sql += plan.keyList + " FROM " + parts.from + plan.whereSql;
    if (afterKey) {
        sql += std::string(parts.where.empty() ? " WHERE " : " AND ") + "(" + plan.keyList + ") > (";
        for (size_t i = 0; i < parts.keys.size(); ++i) sql += i ? ",?" : "?";
        sql += ")";
    }
    // Rows that repeat a key (one per replica, or per matching row of a
    // joined table) come one after the other in key order. An engine that
    // reads rows as they are asked for has them skipped here, at a fraction
    // of what grouping costs it; one that reads a result whole groups them,
    // so that the limit counts keys.
    const bool skipRepeats = parts.groupBy && db.engine().readsRowsOnDemand();
    if (parts.groupBy && !skipRepeats) sql += " GROUP BY " + plan.keyList;
    sql += " ORDER BY " + plan.keyList;
    if (!skipRepeats) sql += " LIMIT ?";

    auto st = db.prepare(sql);
    bindAll(st, parts.params);
    // A page after a key whose first part is the object id starts there.
    if (parts.floorParam >= 0 && afterKey && !afterKey->empty() && parts.keys.front() == "d.data_id")
        st.bind(parts.floorParam + 1, std::max(parts.firstObject, afterKey->front()));
    int next = static_cast<int>(parts.params.size()) + 1;
    if (afterKey)
        for (std::int64_t k : *afterKey) st.bind(next++, k);
    if (!skipRepeats) st.bind(next, static_cast<std::int64_t>(limit) + 1);

    more = false;
    size_t bytes = 0;
    const int ncol = static_cast<int>(plan.selected.size());
    page.rows = QueryRows(plan.selected.size());
    page.rows.reserve(static_cast<size_t>(limit));
    std::vector<std::int64_t> key(parts.keys.size());
    while (st.step()) {
        for (size_t k = 0; k < key.size(); ++k) key[k] = st.int64(ncol + static_cast<int>(k));
        if (skipRepeats && key == lastKey) continue;
        if (static_cast<int>(page.rows.size()) >= limit || bytes > kMaxPageBytes) {
            more = true;
            break;
        }
        for (int i = 0; i < ncol; ++i)
            bytes += appendValue(st, *plan.selected[static_cast<size_t>(i)], i, page.rows) + 1;
        lastKey = key;
    }
}

// Why the conditions of a request are longer than the server takes, or
// empty. Texts that do not parse are refused later.
std::string sizeProblem(const ServerConfig& config, const QueryRequest& request) {
    const auto tooMany = [](int limit, const char* what) {
        return "general query: more than " + std::to_string(limit) + " " + what;
    };
    const size_t maxConditions = static_cast<size_t>(config.queryMaxConditions);
    if (request.conditions.size() > maxConditions) return tooMany(config.queryMaxConditions, "conditions");
    size_t comparisons = 0, literals = 0;
    for (const auto& condition : request.conditions) {
        ParsedCondition parsed;
        if (!parseCondition(condition.second, parsed)) continue;
        for (const std::vector<ConditionTerm>& alternative : parsed.alternatives) {
            comparisons += alternative.size();
            for (const ConditionTerm& term : alternative) literals += term.literals.size();
        }
    }
    if (comparisons > maxConditions) return tooMany(config.queryMaxConditions, "conditions");
    if (literals > static_cast<size_t>(config.queryMaxLiterals)) return tooMany(config.queryMaxLiterals, "literals");
    return "";
}

int pageLimit(const QueryRequest& request) { return request.maxRows > kMaxRowsCap ? kMaxRowsCap : request.maxRows; }

}  // namespace

int runGeneralQuery(Db& db, const ServerConfig& config, const Identity& who, QueryCursors& cursors,
                    const QueryRequest& request, QueryPage& page) {
    page = QueryPage{};
    if (!request.zone.empty() && request.zone != config.zone) return CAT_INVALID_ZONE;
    if (request.selects.empty() || request.selects.size() > 50) return CAT_INVALID_ARGUMENT;
    page.refusal = sizeProblem(config, request);
    if (!page.refusal.empty()) return CAT_INVALID_ARGUMENT;
    QueryCursor* cursor = nullptr;
    const std::string signature = signatureOf(request);
    if (request.continueInx > 0) {
        cursor = cursors.find(request.continueInx);
        if (cursor == nullptr || cursor->signature != signature) return CAT_INVALID_ARGUMENT;
    }
    if (request.maxRows <= 0) {  // a caller that wants no more rows closes its cursor
        if (cursor) cursors.close(request.continueInx);
        return CAT_NO_ROWS_FOUND;
    }

    const int limit = pageLimit(request);
    std::vector<std::int64_t> lastKey;
    bool more = false;
    PrefetchedPage ahead;
    if (cursor && cursors.takePrefetched(request.continueInx, limit, db.stamp(), ahead)) {
        page.rows = std::move(ahead.page.rows);
        lastKey = std::move(ahead.lastKey);
        more = ahead.more;
    } else {
        QueryPlan plan;
        if (planQuery(db, config, who, request, plan) < 0) return CAT_INVALID_ARGUMENT;
        fetchPage(db, plan, cursor ? &cursor->lastKeyInt : nullptr, limit, page, lastKey, more);
        if (!cursor && (request.options & QUERY_OPTION_TOTAL_ROW_COUNT))
            page.totalRowCount = more ? countRows(db, plan.parts, plan.whereSql) : static_cast<int>(page.rows.size());
    }
    page.columns = request.selects;
    if (cursor) page.totalRowCount = cursor->totalRowCount;
    if (more) {
        if (cursor) {
            cursor->lastKeyInt = lastKey;
            page.continueInx = request.continueInx;
        } else {
            QueryCursor fresh;
            fresh.signature = signature;
            fresh.lastKeyInt = lastKey;
            fresh.totalRowCount = page.totalRowCount;
            page.continueInx = cursors.open(std::move(fresh));
        }
    } else if (cursor) {
        cursors.close(request.continueInx);
    }
    return page.rows.empty() ? CAT_NO_ROWS_FOUND : 0;
}

void prefetchNextPage(Db& db, const ServerConfig& config, const Identity& who, QueryCursors& cursors,
                      const QueryRequest& request, const QueryPage& sent) {
    if (sent.continueInx <= 0 || request.maxRows <= 0) return;
    QueryCursor* cursor = cursors.find(sent.continueInx);
    QueryPlan plan;
    if (cursor == nullptr || planQuery(db, config, who, request, plan) < 0) return;
    PrefetchedPage ahead;
    ahead.continueInx = sent.continueInx;
    ahead.maxRows = pageLimit(request);
    ahead.stamp = db.stamp();  // before the rows are read: a commit in between spoils the page
    fetchPage(db, plan, &cursor->lastKeyInt, ahead.maxRows, ahead.page, ahead.lastKey, ahead.more);
    cursors.holdPrefetched(std::move(ahead));
}
