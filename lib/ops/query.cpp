#include "ops/query.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/keywords.h"
#include "core/log.h"
#include "ops/query_columns.h"

namespace {

// Replaces *arr by a zeroed array of count + PTR_ARRAY_MALLOC_LEN entries
// holding the old ones, when count is a multiple of the step.
template <class T>
bool growForAppend(T** arr, int count) {
    if (count % PTR_ARRAY_MALLOC_LEN != 0) return true;
    size_t newCount = static_cast<size_t>(count) + PTR_ARRAY_MALLOC_LEN;
    T* grown = static_cast<T*>(calloc(newCount, sizeof(T)));
    if (grown == nullptr) return false;
    if (count > 0 && *arr != nullptr) memcpy(grown, *arr, sizeof(T) * count);
    free(*arr);
    *arr = grown;
    return true;
}

char* copyText(const char* text) { return strdup(text == nullptr ? "" : text); }

int appendKeyValue(KeyValPair* condInput, const char* keyWord, const char* value) {
    int n = condInput->ssLen;
    if (!growForAppend(&condInput->keyWord, n) || !growForAppend(&condInput->svalue, n)) return SYS_MALLOC_ERR;
    condInput->keyWord[n] = copyText(keyWord);
    condInput->svalue[n] = copyText(value);
    condInput->ssLen = n + 1;
    return 0;
}

void clearKeyValList(KeyValPair* condInput) {
    for (int i = 0; i < condInput->ssLen; ++i) {
        if (condInput->keyWord != nullptr) free(condInput->keyWord[i]);
        if (condInput->svalue != nullptr) free(condInput->svalue[i]);
    }
    free(condInput->keyWord);
    free(condInput->svalue);
    *condInput = KeyValPair{};
}

}  // namespace

int addQuerySelect(InxIvalPair* selectInp, int column, int option) {
    if (selectInp == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    int n = selectInp->iiLen;
    if (!growForAppend(&selectInp->inx, n) || !growForAppend(&selectInp->ivalue, n)) return SYS_MALLOC_ERR;
    selectInp->inx[n] = column;
    selectInp->ivalue[n] = option;
    selectInp->iiLen = n + 1;
    return 0;
}

int addQueryCondition(InxValPair* sqlCondInp, int column, const char* condition) {
    if (sqlCondInp == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    int n = sqlCondInp->isLen;
    if (!growForAppend(&sqlCondInp->inx, n) || !growForAppend(&sqlCondInp->svalue, n)) return SYS_MALLOC_ERR;
    sqlCondInp->inx[n] = column;
    sqlCondInp->svalue[n] = copyText(condition);
    sqlCondInp->isLen = n + 1;
    return 0;
}

int setKeyValue(KeyValPair* condInput, const char* keyWord, const char* value) {
    if (condInput == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    if (keyWord == nullptr) return USER__NULL_INPUT_ERR;
    int emptySlot = -1;
    for (int i = 0; i < condInput->ssLen; ++i) {
        const char* kw = condInput->keyWord[i];
        if (kw != nullptr && strcmp(kw, keyWord) == 0) {
            free(condInput->svalue[i]);
            condInput->svalue[i] = copyText(value);
            return 0;
        }
        if (kw == nullptr || kw[0] == '\0') emptySlot = i;
    }
    if (emptySlot >= 0) {
        free(condInput->keyWord[emptySlot]);
        free(condInput->svalue[emptySlot]);
        condInput->keyWord[emptySlot] = copyText(keyWord);
        condInput->svalue[emptySlot] = copyText(value);
        return 0;
    }
    return appendKeyValue(condInput, keyWord, value);
}

const char* getKeyValue(const KeyValPair* condInput, const char* keyWord) {
    if (condInput == nullptr || keyWord == nullptr) return nullptr;
    for (int i = 0; i < condInput->ssLen; ++i) {
        const char* kw = condInput->keyWord[i];
        if (kw != nullptr && strcmp(kw, keyWord) == 0) {
            return condInput->svalue[i] != nullptr ? condInput->svalue[i] : "";
        }
    }
    return nullptr;
}

int blankKeyValue(KeyValPair* condInput, const char* keyWord) {
    if (condInput == nullptr || keyWord == nullptr) return 0;
    for (int i = 0; i < condInput->ssLen; ++i) {
        char* kw = condInput->keyWord[i];
        if (kw != nullptr && strcmp(kw, keyWord) == 0) kw[0] = '\0';
    }
    return 0;
}

void clearQueryInput(GenQueryInp* genQueryInp) {
    if (genQueryInp == nullptr) return;
    free(genQueryInp->selectInp.inx);
    free(genQueryInp->selectInp.ivalue);
    genQueryInp->selectInp = InxIvalPair{};
    InxValPair& cond = genQueryInp->sqlCondInp;
    for (int i = 0; i < cond.isLen; ++i) {
        if (cond.svalue != nullptr) free(cond.svalue[i]);
    }
    free(cond.inx);
    free(cond.svalue);
    cond = InxValPair{};
    clearKeyValList(&genQueryInp->condInput);
}

SqlResult* getSqlResultByInx(GenQueryOut* genQueryOut, int column) {
    if (genQueryOut == nullptr) return nullptr;
    int count = genQueryOut->attriCnt;
    if (count > MAX_SQL_ATTR) count = MAX_SQL_ATTR;
    for (int i = 0; i < count; ++i) {
        if (genQueryOut->sqlResult[i].attriInx == column) return &genQueryOut->sqlResult[i];
    }
    return nullptr;
}

const char* sqlResultValue(const SqlResult* result, int row) {
    if (result == nullptr || result->value == nullptr || result->reslen <= 0 || row < 0) return "";
    return result->value + static_cast<size_t>(row) * result->reslen;
}

void freeQueryOutput(GenQueryOut** genQueryOut) {
    if (genQueryOut == nullptr || *genQueryOut == nullptr) return;
    GenQueryOut* page = *genQueryOut;
    int count = page->attriCnt;
    if (count > MAX_SQL_ATTR) count = MAX_SQL_ATTR;
    for (int i = 0; i < count; ++i) free(page->sqlResult[i].value);
    free(page);
    *genQueryOut = nullptr;
}

namespace {

char* twoDigits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// "YYYY-MM-DD.hh:mm:ss" of a four-digit year, written without a format
// parser (listings convert one time per row).
void fixedWidthTime(const struct tm& local, char* out) {
    const int year = local.tm_year + 1900;
    out = twoDigits(out, year / 100);
    out = twoDigits(out, year % 100);
    *out++ = '-';
    out = twoDigits(out, local.tm_mon + 1);
    *out++ = '-';
    out = twoDigits(out, local.tm_mday);
    *out++ = '.';
    out = twoDigits(out, local.tm_hour);
    *out++ = ':';
    out = twoDigits(out, local.tm_min);
    *out++ = ':';
    out = twoDigits(out, local.tm_sec);
    *out = '\0';
}

}  // namespace

int catalogTimeToText(const char* timeText, char* outText) {
    if (outText == nullptr) return USER__NULL_INPUT_ERR;
    time_t seconds = timeText == nullptr ? 0 : static_cast<time_t>(strtoll(timeText, nullptr, 10));
    struct tm local {};
    localtime_r(&seconds, &local);
    if (local.tm_year + 1900 >= 1000 && local.tm_year + 1900 <= 9999) {
        fixedWidthTime(local, outText);
        return 0;
    }
    char text[96];
    snprintf(text, sizeof text, "%4d-%2d-%2d.%2d:%2d:%2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    snprintf(outText, TIME_LEN, "%.*s", TIME_LEN - 1, text);
    for (int pos : {5, 8, 11, 14, 17}) {
        if (outText[pos] == ' ') outText[pos] = '0';
    }
    return 0;
}

namespace {

int refuseQuote(const char* value) {
    writeLog(LOG_ERROR, "query condition value %s contains a single quote", value);
    return USER_INPUT_OPTION_ERR;
}

int copyCondition(const std::string& text, char* out, int outLen) {
    if (static_cast<int>(text.size()) >= outLen) {
        writeLog(LOG_ERROR, "query condition of %d bytes is too long", static_cast<int>(text.size()));
        return USER_STRLEN_TOOLONG;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// A value inside a quoted literal: quotes doubled; inside a like pattern
// the wildcards and the escape character escaped (escaped tells whether any was).
void appendLiteral(std::string& text, const char* value, bool likePattern, bool& escaped) {
    for (const char* v = value; *v != '\0'; ++v) {
        if (*v == '\'') text += '\'';
        if (likePattern && (*v == '%' || *v == '_' || *v == LIKE_ESCAPE)) {
            text += LIKE_ESCAPE;
            escaped = true;
        }
        text += *v;
    }
}

// Keeps the last word before a quote of the format: letters make a word,
// any other mark but a blank clears it.
void noteWord(char c, std::string& word, std::string& lastWord) {
    if (isalpha(static_cast<unsigned char>(c))) {
        word += c;
        return;
    }
    if (!word.empty())
        lastWord = word;
    else if (c != ' ')
        lastWord.clear();
    word.clear();
}

int addLiteralCondition(GenQueryInp* genQueryInp, int column, const char* format, const char* value, QuoteRule quotes) {
    if (genQueryInp == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    // Room for a value of MAX_NAME_LEN bytes twice, each byte escaped.
    std::vector<char> cond(4 * MAX_NAME_LEN + 64);
    const char* values[2] = {value, value};
    int numValues = 0;
    for (const char* p = format; p != nullptr && (p = strstr(p, "%s")) != nullptr; p += 2) ++numValues;
    if (numValues > 2) return USER_INPUT_FORMAT_ERR;
    int status = formatLiteralCondition(cond.data(), static_cast<int>(cond.size()), format, values, numValues, quotes);
    if (status < 0) return status;
    return addQueryCondition(&genQueryInp->sqlCondInp, column, cond.data());
}

}  // namespace

int formatQueryCondition(char* out, int outLen, const char* format, const char* const* values, int numValues) {
    if (out == nullptr || format == nullptr || outLen <= 0) return USER__NULL_INPUT_ERR;
    for (int i = 0; i < numValues; ++i) {
        if (values[i] == nullptr) return USER__NULL_INPUT_ERR;
        if (strchr(values[i], '\'') != nullptr) return refuseQuote(values[i]);
    }
    std::string text;
    int next = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && next < numValues) {
            text += values[next++];
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            text += '%';
            ++p;
        } else {
            text += *p;
        }
    }
    return copyCondition(text, out, outLen);
}

int formatLiteralCondition(char* out, int outLen, const char* format, const char* const* values, int numValues,
                           QuoteRule quotes) {
    if (out == nullptr || format == nullptr || outLen <= 0) return USER__NULL_INPUT_ERR;
    for (int i = 0; i < numValues; ++i) {
        if (values[i] == nullptr) return USER__NULL_INPUT_ERR;
    }
    std::string text, word, lastWord;
    bool inQuotes = false, likePattern = false, escaped = false;
    int next = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && next < numValues) {
            const char* value = values[next++];
            ++p;
            if (strchr(value, '\'') != nullptr && (!inQuotes || quotes == QuoteRule::Refuse)) return refuseQuote(value);
            if (inQuotes)
                appendLiteral(text, value, likePattern, escaped);
            else
                text += value;
            continue;
        }
        if (p[0] == '%' && p[1] == '%') {
            text += '%';
            ++p;
            continue;
        }
        text += *p;
        if (*p == '\'') {
            if (!inQuotes) {
                likePattern = strcasecmp((word.empty() ? lastWord : word).c_str(), "like") == 0;
                word.clear();
                lastWord.clear();
                escaped = false;
            } else if (escaped) {
                text += std::string(" escape '") + LIKE_ESCAPE + "'";
            }
            inQuotes = !inQuotes;
        } else if (!inQuotes) {
            noteWord(*p, word, lastWord);
        }
    }
    return copyCondition(text, out, outLen);
}

int addQueryValueCondition(GenQueryInp* genQueryInp, int column, const char* format, const char* value) {
    return addLiteralCondition(genQueryInp, column, format, value, QuoteRule::Refuse);
}

int addQueryNameCondition(GenQueryInp* genQueryInp, int column, const char* format, const char* value) {
    return addLiteralCondition(genQueryInp, column, format, value, QuoteRule::Double);
}

int addQueryPatternCondition(GenQueryInp* genQueryInp, int column, const char* pattern) {
    if (genQueryInp == nullptr) return SYS_INTERNAL_NULL_INPUT_ERR;
    if (pattern == nullptr) return USER__NULL_INPUT_ERR;
    if (strlen(pattern) >= MAX_NAME_LEN) {
        writeLog(LOG_ERROR, "query pattern of %d bytes is too long", static_cast<int>(strlen(pattern)));
        return USER_STRLEN_TOOLONG;
    }
    std::string text = "like '";
    bool escaped = false;
    appendLiteral(text, pattern, false, escaped);
    text += '\'';
    return addQueryCondition(&genQueryInp->sqlCondInp, column, text.c_str());
}

int pageQuery(ClientConn* conn, GenQueryInp* genQueryInp, const QueryPageHandler& onPage) {
    if (genQueryInp == nullptr) return USER__NULL_INPUT_ERR;
    const InxIvalPair& select = genQueryInp->selectInp;
    std::vector<SqlResult*> columns(select.iiLen > 0 ? select.iiLen : 1);
    genQueryInp->continueInx = 0;
    while (true) {
        GenQueryOut* page = nullptr;
        int status = rcGenQuery(conn, genQueryInp, &page);
        if (status == CAT_NO_ROWS_FOUND) {
            freeQueryOutput(&page);
            return 0;
        }
        if (status < 0) {
            freeQueryOutput(&page);
            return status;
        }
        if (page == nullptr) return 0;
        for (int i = 0; i < select.iiLen; ++i) {
            columns[i] = getSqlResultByInx(page, select.inx[i]);
            if (columns[i] == nullptr) {
                freeQueryOutput(&page);
                return UNMATCHED_KEY_OR_INDEX;
            }
        }
        status = onPage(*page, columns.data());
        int continueInx = page->rowCnt > 0 ? page->continueInx : 0;  // an empty page ends the result
        freeQueryOutput(&page);
        if (status < 0) return status;
        if (continueInx <= 0) return 0;
        genQueryInp->continueInx = continueInx;
    }
}

namespace {

int runFixedQuery(ClientConn* conn, GenQueryInp* genQueryInp, GenQueryOut** genQueryOut) {
    genQueryInp->maxRows = 500;
    int status = rcGenQuery(conn, genQueryInp, genQueryOut);
    clearQueryInput(genQueryInp);
    return status;
}

}  // namespace

int queryDataAccess(ClientConn* conn, const char* dataId, GenQueryOut** genQueryOut) {
    if (dataId == nullptr || genQueryOut == nullptr) return USER__NULL_INPUT_ERR;
    GenQueryInp inp{};
    addQuerySelect(&inp.selectInp, COL_USER_NAME, 1);
    addQuerySelect(&inp.selectInp, COL_USER_ZONE, 1);
    addQuerySelect(&inp.selectInp, COL_DATA_ACCESS_NAME, 1);
    int status = addQueryNameCondition(&inp, col::DATA_ACCESS_DATA_ID, COND_EQUAL_SPACED, dataId);
    if (status >= 0) status = addQueryValueCondition(&inp, col::DATA_TOKEN_NAMESPACE, COND_EQUAL, "access_type");
    if (status < 0) {
        clearQueryInput(&inp);
        return status;
    }
    return runFixedQuery(conn, &inp, genQueryOut);
}

int queryCollectionAccess(ClientConn* conn, const char* collPath, GenQueryOut** genQueryOut) {
    if (collPath == nullptr || genQueryOut == nullptr) return USER__NULL_INPUT_ERR;
    GenQueryInp inp{};
    addQuerySelect(&inp.selectInp, COL_COLL_USER_NAME, 1);
    addQuerySelect(&inp.selectInp, COL_COLL_USER_ZONE, 1);
    addQuerySelect(&inp.selectInp, COL_COLL_ACCESS_NAME, 1);
    int status = addQueryValueCondition(&inp, col::COLL_TOKEN_NAMESPACE, COND_EQUAL, "access_type");
    if (status >= 0) status = addQueryNameCondition(&inp, COL_COLL_NAME, COND_EQUAL_SPACED, collPath);
    if (status < 0) {
        clearQueryInput(&inp);
        return status;
    }
    return runFixedQuery(conn, &inp, genQueryOut);
}

int getZoneInfo(ClientConn* conn, const char* zoneHint, const char* zoneName, char* zoneType) {
    if (zoneName == nullptr || zoneType == nullptr) return USER__NULL_INPUT_ERR;
    GenQueryInp inp{};
    if (zoneHint != nullptr && zoneHint[0] != '\0') setKeyValue(&inp.condInput, ZONE_KW, zoneHint);
    addQuerySelect(&inp.selectInp, col::ZONE_NAME, 1);
    addQuerySelect(&inp.selectInp, COL_ZONE_TYPE, 1);
    int status = addQueryNameCondition(&inp, col::ZONE_NAME, COND_EQUAL_SPACED, zoneName);
    if (status < 0) {
        clearQueryInput(&inp);
        return status;
    }
    GenQueryOut* page = nullptr;
    status = runFixedQuery(conn, &inp, &page);
    if (status < 0) {
        freeQueryOutput(&page);
        return status;
    }
    SqlResult* zoneTypeColumn = getSqlResultByInx(page, COL_ZONE_TYPE);
    if (zoneTypeColumn == nullptr) {
        writeLog(LOG_NOTICE, "getZoneInfo: getSqlResultByInx for COL_ZONE_TYPE failed");
        freeQueryOutput(&page);
        return UNMATCHED_KEY_OR_INDEX;
    }
    const char* value = page->rowCnt > 0 ? sqlResultValue(zoneTypeColumn, 0) : "";
    snprintf(zoneType, MAX_NAME_LEN, "%s", value);
    freeQueryOutput(&page);
    return 0;
}
