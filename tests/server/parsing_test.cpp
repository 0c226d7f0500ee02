// Logical path normalisation and the condition-text parser of the general query.
#include <gtest/gtest.h>

#include "core/error_codes.h"
#include "server/base/logical_path.h"
#include "server/query/query_condition.h"

namespace {

// Runs tables of inputs through the path helpers and the condition parser, and compares what comes
// back with the expected text or status. Accepted conditions are parsed into alternatives of
// terms, which describe flattens into one string, so a single comparison covers operators,
// literals, escapes and grouping. Refused conditions are judged by the return value alone. The
// tests share no state, so a new case is one more row.
TEST(LogicalPathTest, Normalisation) {
    struct Case {
        std::string in;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"/", 0, "/"},
        {"//", 0, "/"},
        {"/z/home/u", 0, "/z/home/u"},
        {"/z//home///u//", 0, "/z/home/u"},
        {"//name", 0, "/name"},
        {"/z/a.b/..c/...", 0, "/z/a.b/..c/..."},
        {"", USER_INPUT_PATH_ERR, ""},
        {"z/home", USER_INPUT_PATH_ERR, ""},
        {"/z/./home", USER_INPUT_PATH_ERR, ""},
        {"/z/home/..", USER_INPUT_PATH_ERR, ""},
        {"/z/../etc", USER_INPUT_PATH_ERR, ""},
        {"/z/ho\tme", USER_INPUT_PATH_ERR, ""},
        {"/z/home\n", USER_INPUT_PATH_ERR, ""},
        {"/z/\x7f", USER_INPUT_PATH_ERR, ""},
    };
    for (const Case& c : cases) {
        // The preset matches no expected path, so a success that leaves out unwritten fails the
        // comparison below. For refused paths only the status is compared; what out then holds is
        // not pinned.
        std::string out = "unchanged";
        EXPECT_EQ(normaliseLogicalPath(c.in, out), c.status) << c.in;
        if (c.status == 0) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

TEST(LogicalPathTest, Parts) {
    EXPECT_EQ(parentPath("/a/b/c"), "/a/b");
    EXPECT_EQ(parentPath("/a"), "/");
    // The root is its own parent, so code that climbs with parentPath has to stop at "/" itself.
    EXPECT_EQ(parentPath("/"), "/");
    EXPECT_EQ(leafName("/a/b/c"), "c");
    EXPECT_EQ(joinPath("/", "a"), "/a");
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_TRUE(isSameOrBelow("/a/b", "/a"));
    EXPECT_TRUE(isSameOrBelow("/a", "/a"));
    // The comparison goes by whole path components: "/ab" begins with the characters of "/a" but
    // is a sibling, not a child.
    EXPECT_FALSE(isSameOrBelow("/ab", "/a"));
    EXPECT_FALSE(isSameOrBelow("/a", "/a/b"));
}

// The outer list is joined with " | " and the inner one with " & ", so "> '1' && < '9'" shows as
// one alternative of two terms. Brackets make an empty literal visible as "[]".
std::string describe(const ParsedCondition& p) {
    std::string s;
    for (size_t a = 0; a < p.alternatives.size(); ++a) {
        if (a) s += " | ";
        for (size_t t = 0; t < p.alternatives[a].size(); ++t) {
            if (t) s += " & ";
            s += p.alternatives[a][t].op;
            for (const auto& l : p.alternatives[a][t].literals) s += " [" + l + "]";
            if (!p.alternatives[a][t].escape.empty()) s += " escape [" + p.alternatives[a][t].escape + "]";
        }
    }
    return s;
}

TEST(QueryConditionTest, AcceptedForms) {
    // Keywords come out in upper case, != becomes <>, and a doubled quote becomes one quote
    // character.
    const std::pair<std::string, std::string> cases[] = {
        {"='x'", "= [x]"},
        {" = 'x'", "= [x]"},
        {"= 'x y'", "= [x y]"},
        {"<> 'a'", "<> [a]"},
        {"!= 'a'", "<> [a]"},
        {"< '5'", "< [5]"},
        {">= 10", ">= [10]"},
        {"<= -3", "<= [-3]"},
        {"like 'a%'", "LIKE [a%]"},
        {"LIKE '%b%'", "LIKE [%b%]"},
        {"not like '%.txt'", "NOT LIKE [%.txt]"},
        {" = '/z/c' || like '/z/c/%' ", "= [/z/c] | LIKE [/z/c/%]"},
        {" like '/%' ", "LIKE [/%]"},
        {"> '1' && < '9'", "> [1] & < [9]"},
        {"in ('a', 'b','c')", "IN [a] [b] [c]"},
        {"between '1' '9'", "BETWEEN [1] [9]"},
        {"= ''", "= []"},
        {"= '; DROP TABLE x; --'", "= [; DROP TABLE x; --]"},
        {"= 'it''s'", "= [it's]"},
        {"= ''''", "= [']"},
        {" = 'o''neil' || like 'o''neil/%' ", "= [o'neil] | LIKE [o'neil/%]"},
        {"like '50\\%%' escape '\\'", "LIKE [50\\%%] escape [\\]"},
        {"not like 'a\\_b' ESCAPE '\\'", "NOT LIKE [a\\_b] escape [\\]"},
        {" = 'a' || like 'a\\_/%' escape '\\' ", "= [a] | LIKE [a\\_/%] escape [\\]"},
    };
    for (const auto& [text, expected] : cases) {
        ParsedCondition p;
        ASSERT_TRUE(parseCondition(text, p)) << text;
        EXPECT_EQ(describe(p), expected) << text;
    }
}

TEST(QueryConditionTest, RefusedForms) {
    // Whatever follows a complete condition is refused, as is a literal that never closes: in "=
    // 'it''s" the doubled quote is a character of the value, so no closing quote remains.
    const char* texts[] = {
        "",
        "x",
        "'x'",
        "= x",
        "= 'x",
        "= 'x' 'y'",
        "== 'x'",
        "= 'x';",
        "= 'x' -- c",
        "= 'x' or 1=1",
        "like",
        "not 'x'",
        "notlike 'x'",
        "likex 'a'",
        "in 'a'",
        "in ('a'",
        "in ()",
        "between '1'",
        "= 'a' ||",
        "|| = 'a'",
        "= 'a' | = 'b'",
        "= 'it''s",
        "= 1e5",
        "= 'a' /* */",
        "like 'a' escape",
        "like 'a' escape ''",
        "like 'a' escape 'ab'",
        "= 'a' escape '\\'",
    };
    for (const char* t : texts) {
        ParsedCondition p;
        EXPECT_FALSE(parseCondition(t, p)) << t;
    }
}

}  // namespace
