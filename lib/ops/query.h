#pragma once

#include <functional>

#include "core/records.h"

struct ClientConn;

// GenQueryInp.options: ask the server to fill totalRowCount.
inline constexpr int RETURN_TOTAL_ROW_COUNT = 32;

// Building catalogue queries and reading their reply pages. Lists own copies
// of every text they hold (malloc'ed); they grow in steps of 10 entries.

// Appends a selected column with its option value. -24000 without a list.
int addQuerySelect(InxIvalPair* selectInp, int column, int option);
// Appends a condition (column, condition text). -24000 without a list.
int addQueryCondition(InxValPair* sqlCondInp, int column, const char* condition);

// Replaces the value of an existing keyword; else reuses the last entry with
// an empty keyword; else appends. -24000 without a list.
int setKeyValue(KeyValPair* condInput, const char* keyWord, const char* value);
// The value of the first entry with that keyword, or null.
const char* getKeyValue(const KeyValPair* condInput, const char* keyWord);
// Empties the keyword of every matching entry; the slots can be reused.
int blankKeyValue(KeyValPair* condInput, const char* keyWord);

// Frees the three lists of a request and zeroes them.
void clearQueryInput(GenQueryInp* genQueryInp);

// The column among the first attriCnt results of a page, or null.
SqlResult* getSqlResultByInx(GenQueryOut* genQueryOut, int column);
// Value of one row of a column.
const char* sqlResultValue(const SqlResult* result, int row);
// Frees a page and its value blocks; *genQueryOut becomes null.
void freeQueryOutput(GenQueryOut** genQueryOut);

// Catalogue time (decimal seconds since 1970) as local time
// "YYYY-MM-DD.hh:mm:ss" into a buffer of TIME_LEN bytes.
int catalogTimeToText(const char* timeText, char* outText);

// Builds a condition text from a condition format (COND_* of
// query_columns.h), each "%s" taking the next value as it is, "%%" giving
// '%'. A value holding a single quote is refused with USER_INPUT_OPTION_ERR
// (-318000) so that no value can end its quotes; nothing is sent then.
int formatQueryCondition(char* out, int outLen, const char* format, const char* const* values, int numValues);

// What a literal value does with a single quote: refused (a value the user
// typed for a search) or doubled inside its quotes (a path or name, which
// may hold one).
enum class QuoteRule { Refuse, Double };

// formatQueryCondition for values that are literal texts: inside a like
// pattern of the format (a quoted literal after "like") their '%', '_' and
// LIKE_ESCAPE match themselves, escaped, and the pattern is followed by
// " escape '\'"; quotes follow the rule. A value that needs none of this
// gives the text of formatQueryCondition.
int formatLiteralCondition(char* out, int outLen, const char* format, const char* const* values, int numValues,
                           QuoteRule quotes);
// A condition with one typed value (a quote is refused), appended to the
// condition list.
int addQueryValueCondition(GenQueryInp* genQueryInp, int column, const char* format, const char* value);
// A condition with one path or name (a quote is doubled), appended to the
// condition list.
int addQueryNameCondition(GenQueryInp* genQueryInp, int column, const char* format, const char* value);
// A condition "like '<pattern>'" on a pattern the user wrote, appended to
// the condition list: its '%' and '_' stay wildcards and every other
// character, a quote included (doubled), matches itself. A pattern of
// MAX_NAME_LEN bytes or more is refused with USER_STRLEN_TOOLONG.
int addQueryPatternCondition(GenQueryInp* genQueryInp, int column, const char* pattern);

// Called once per reply page with the selected columns in the order they
// were selected; a negative result stops the paging and is returned.
using QueryPageHandler = std::function<int(const GenQueryOut& page, SqlResult* const* columns)>;

// The paging procedure: sends the request from continueInx 0, looks every
// selected column up (a missing one gives UNMATCHED_KEY_OR_INDEX), hands each
// page to the handler and asks for the next page while the reply's
// continueInx is above 0. No rows (CAT_NO_ROWS_FOUND) is success (0).
int pageQuery(ClientConn* conn, GenQueryInp* genQueryInp, const QueryPageHandler& onPage);

// Fixed catalogue queries (maxRows 500; the first page goes to the caller).
int queryDataAccess(ClientConn* conn, const char* dataId, GenQueryOut** genQueryOut);
int queryCollectionAccess(ClientConn* conn, const char* collPath, GenQueryOut** genQueryOut);
// Zone type (up to MAX_NAME_LEN bytes) of a zone; a non-empty zoneHint asks
// that zone's catalogue.
int getZoneInfo(ClientConn* conn, const char* zoneHint, const char* zoneName, char* zoneType);
