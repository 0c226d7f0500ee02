#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The values of one reply page, row after row in one text block, so a page
// costs a few allocations instead of some per row.
class QueryRows {
public:
    QueryRows() = default;
    explicit QueryRows(size_t columns) : columns_(columns) {}

    size_t size() const { return columns_ == 0 ? 0 : ends_.size() / columns_; }
    bool empty() const { return ends_.empty(); }
    size_t columns() const { return columns_; }

    void reserve(size_t rows) { ends_.reserve(rows * columns_); }
    // Appends the next value; every row takes columns() values in order.
    void append(std::string_view value) {
        text_.append(value);
        ends_.push_back(text_.size());
    }
    std::string_view at(size_t row, size_t column) const {
        const size_t cell = row * columns_ + column;
        const size_t begin = cell == 0 ? 0 : ends_[cell - 1];
        return std::string_view(text_).substr(begin, ends_[cell] - begin);
    }
    bool operator==(const QueryRows&) const = default;

private:
    size_t columns_ = 0;
    std::string text_;
    std::vector<size_t> ends_;  // end of each value in text_
};

// One page of a general query's answer.
struct QueryPage {
    std::vector<int> columns;
    QueryRows rows;
    int continueInx = 0;  // > 0 when more rows follow
    int totalRowCount = 0;
    std::string refusal;  // why a request was refused, when the client should be told
};
