#pragma once

#include <string>
#include <vector>

// A parsed condition text of the general query: alternatives joined by "||",
// each a conjunction ("&&") of comparisons of the column with literals.
// Literals are kept apart from the SQL and bound as parameters.
struct ConditionTerm {
    std::string op;  // "=", "<>", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "IN", "BETWEEN"
    std::vector<std::string> literals;
};

struct ParsedCondition {
    std::vector<std::vector<ConditionTerm>> alternatives;
};

// Parses texts such as " = 'a' || like 'a/%' ", "like '%x%'", "> 100",
// "in ('a', 'b')", "between '1' '9'". False for anything else.
bool parseCondition(const std::string& text, ParsedCondition& out);
