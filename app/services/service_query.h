#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "core/records.h"
#include "ops/query.h"

// A catalogue request built by a service and freed when it goes out of scope.
class ScopedQuery {
public:
    explicit ScopedQuery(int maxRows) { inp.maxRows = maxRows; }
    ~ScopedQuery() { clearQueryInput(&inp); }
    ScopedQuery(const ScopedQuery&) = delete;
    ScopedQuery& operator=(const ScopedQuery&) = delete;

    int select(std::initializer_list<int> columns, int option) {
        for (int column : columns) {
            int status = addQuerySelect(&inp.selectInp, column, option);
            if (status < 0) return status;
        }
        return 0;
    }
    // A condition made from a format of query_columns.h and one user value
    // (a value holding a single quote is refused).
    int where(int column, const char* format, const std::string& value) {
        return addQueryValueCondition(&inp, column, format, value.c_str());
    }
    // A condition on a path or name, which may hold a single quote.
    int whereName(int column, const char* format, const std::string& name) {
        return addQueryNameCondition(&inp, column, format, name.c_str());
    }
    // A like condition on a pattern the user wrote, which may hold a quote.
    int wherePattern(int column, const std::string& pattern) {
        return addQueryPatternCondition(&inp, column, pattern.c_str());
    }

    GenQueryInp inp{};
};

// A reply page freed when it goes out of scope.
class ScopedReply {
public:
    ScopedReply() = default;
    ~ScopedReply() { freeQueryOutput(&out); }
    ScopedReply(const ScopedReply&) = delete;
    ScopedReply& operator=(const ScopedReply&) = delete;

    GenQueryOut* out = nullptr;
};

inline std::string cellText(const SqlResult* column, int row) {
    const char* value = sqlResultValue(column, row);
    if (value == nullptr || column == nullptr || column->reslen <= 0) return std::string();
    return std::string(value, strnlen(value, static_cast<size_t>(column->reslen)));
}

// The catalogue time of a cell as local time text.
inline std::string cellTimeText(const SqlResult* column, int row) {
    char text[TIME_LEN] = "";
    catalogTimeToText(cellText(column, row).c_str(), text);
    return text;
}
