#pragma once

#include <string>
#include <vector>

// A parsed condition text of the general query: alternatives joined by "||",
// each a conjunction ("&&") of comparisons of the column with literals.
// Literals are kept apart from the SQL and bound as parameters.
struct ConditionTerm {
    std::string op;  // "=", "<>", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "IN", "BETWEEN"
    std::vector<std::string> literals;
    std::string escape;  // LIKE, NOT LIKE: the escape character of the pattern, or empty
};

struct ParsedCondition {
    std::vector<std::vector<ConditionTerm>> alternatives;
};

// Parses texts such as " = 'a' || like 'a/%' ", "like '%x%'", "> 100",
// "in ('a', 'b')", "between '1' '9'". False for anything else. A doubled
// quote inside a quoted literal stands for one quote ('it''s'); a like
// pattern may name its escape character ("like '50\%' escape '\'").
bool parseCondition(const std::string& text, ParsedCondition& out);
