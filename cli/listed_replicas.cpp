/*
 * Packs replicas into small rows: long texts go into one shared string as offset and length,
 * repeated words into a table as numbers. Sorting moves only the rows, so offsets and numbers stay
 * valid, and get() rebuilds a full object from them. A view from name() points into the shared
 * string and may dangle after the next add().
 */
#include "listed_replicas.h"

#include <algorithm>

ListedReplicas::Span ListedReplicas::keep(const std::string& value) {
    Span span{text_.size(), static_cast<std::uint32_t>(value.size())};
    text_ += value;
    return span;
}

// Owners, resources and groups repeat: each is kept once.
std::uint32_t ListedReplicas::word(const std::string& value) {
    // The next free index is offered but stored only for a new word, so map and table stay in
    // step.
    const auto [at, added] = wordIndex_.try_emplace(value, static_cast<std::uint32_t>(words_.size()));
    if (added) words_.push_back(value);
    return at->second;
}

void ListedReplicas::add(const nimboWinDataobj& obj) {
    Row row;
    row.name = keep(obj.name);
    row.modifyTime = keep(obj.modifyTime);
    row.checksum = keep(obj.checksum);
    row.size = obj.size;
    row.replNum = obj.replNum;
    row.replStatus = obj.replStatus;
    row.owner = word(obj.owner);
    row.rescName = word(obj.rescName);
    row.rescGroup = word(obj.rescGroup);
    rows_.push_back(row);
}

void ListedReplicas::sortByName() {
    std::stable_sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) {
        const std::string_view left = text(a.name), right = text(b.name);
        return left != right ? left < right : a.replNum < b.replNum;
    });
}

void ListedReplicas::get(std::size_t i, nimboWinDataobj& out) const {
    const Row& row = rows_[i];
    out.name = text(row.name);
    // Callers reuse out, so a value from earlier use must not remain.
    out.parentColl.clear();
    out.modifyTime = text(row.modifyTime);
    out.checksum = text(row.checksum);
    out.size = row.size;
    out.replNum = row.replNum;
    out.replStatus = row.replStatus;
    out.owner = words_[row.owner];
    out.rescName = words_[row.rescName];
    out.rescGroup = words_[row.rescGroup];
}
