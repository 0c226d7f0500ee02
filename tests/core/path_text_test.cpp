/*
 * Checks joinPath and isSameOrBelow against lists of literal paths, and prints the inputs of a row
 * that fails.
 */
#include "core/path_text.h"

#include <gtest/gtest.h>

struct JoinCase {
    const char* parent;
    const char* name;
    const char* joined;
};

// A slash that ends the parent is reused, and an empty parent still gives a leading slash.
TEST(PathText, JoinPutsOneSlashBetween) {
    const JoinCase cases[] = {
        {"/", "z", "/z"},
        {"/z/home", "f", "/z/home/f"},
        {"dir/", "f", "dir/f"},
        {"", "f", "/f"},
    };
    for (const auto& c : cases) EXPECT_EQ(joinPath(c.parent, c.name), c.joined) << c.parent << " + " << c.name;
}

struct BelowCase {
    const char* path;
    const char* ancestor;
    bool below;
};

// /ab starts with /a but is another component, so it is not below it. An empty path on either side
// gives false, even against itself.
TEST(PathText, SameOrBelowComparesWholeComponents) {
    const BelowCase cases[] = {
        {"/a/b", "/a", true}, {"/a", "/a", true}, {"/ab", "/a", false}, {"/a", "/a/b", false}, {"/", "/", true},
        {"/a", "/", true},    {"a", "/", false},  {"", "/", false},     {"/a", "", false},     {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSameOrBelow(c.path, c.ancestor), c.below) << '"' << c.path << "\" below \"" << c.ancestor << '"';
}
