#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/model.h"

// The replicas of a listing, kept small for listings of many objects: the
// names, times and checksums of all of them in one block of text, and the
// few owners, resources and groups once each.
class ListedReplicas {
public:
    void add(const nimboWinDataobj& obj);
    // By name, the replicas of one object by number.
    void sortByName();
    std::size_t size() const { return rows_.size(); }
    std::string_view name(std::size_t i) const { return text(rows_[i].name); }
    // Replica i as a whole (its parent collection left empty).
    void get(std::size_t i, nimboWinDataobj& out) const;

private:
    struct Span {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Row {
        Span name, modifyTime, checksum;
        long long size = 0;
        int replNum = 0;
        int replStatus = 0;
        std::uint32_t owner = 0, rescName = 0, rescGroup = 0;  // into words_
    };
    Span keep(const std::string& value);
    std::uint32_t word(const std::string& value);
    std::string_view text(const Span& span) const { return std::string_view(text_).substr(span.offset, span.length); }

    std::vector<Row> rows_;
    std::string text_;
    std::vector<std::string> words_;
    std::unordered_map<std::string, std::uint32_t> wordIndex_;
};
