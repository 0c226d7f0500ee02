// The order of names in a plain listing: byte order, whatever they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "name_order.h"

namespace {

// The reference order: std::string compares its characters as unsigned bytes, and names that
// compare equal are identical, so there is only one correct result.
std::vector<std::string> byteOrder(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NameOrder, IsByteOrder) {
    // Covers empty input, duplicates, names that begin other names, and bytes from 0x80 up, which
    // a comparison of signed chars would put before "A".
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"one"},
        {"b", "a"},
        {"object-10", "object-9", "object-1", "object-100", "object-", "object-1"},
        {"same-beginning-12345678b", "same-beginning-12345678", "same-beginning-12345678a", "same-beginning-1234567"},
        {"", "a", "", "\x7f", "\x80", "\xff", "\xc3\xa9t\xc3\xa9", "A"},
        {"x", "x", "x"},
        {"prefix", "prefix-longer-than-eight-bytes-1", "prefix-longer-than-eight-bytes-0", "pre"},
    };
    for (const std::vector<std::string>& names : cases) {
        std::vector<std::string> sorted = names;
        sortNames(sorted);
        EXPECT_EQ(sorted, byteOrder(names)) << names.size() << " names";
    }
}

TEST(NameOrder, ManyNamesWithALongSharedBeginning) {
    // The fixed seed gives the same names on every run. Tails have 0 to 19 characters out of four,
    // so duplicates and names that are the beginning of others are plentiful.
    std::mt19937 random(7);
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        std::string name = "a-long-shared-beginning/";
        for (int n = static_cast<int>(random() % 20); n > 0; --n) name += static_cast<char>('0' + random() % 4);
        names.push_back(name);
    }
    std::vector<std::string> sorted = names;
    sortNames(sorted);
    EXPECT_EQ(sorted, byteOrder(names));
}

}  // namespace
