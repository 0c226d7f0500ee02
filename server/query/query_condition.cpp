/*
 * Parses a condition text in one pass from left to right, without going back over alternatives.
 * parseCondition splits at "||" and, within that, at "&&", so "&&" binds tighter; parseTerm reads
 * one comparison through parseOperator and the Scanner, which holds the position they share. The
 * first mismatch fails the whole parse and may leave the result partly filled, so it is only
 * meaningful after true.
 */
#include "server/query/query_condition.h"

#include <cctype>

namespace {

class Scanner {
public:
    explicit Scanner(const std::string& text) : s_(text) {}

    void skipBlanks() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    bool atEnd() {
        skipBlanks();
        return pos_ >= s_.size();
    }
    bool take(const char* token) {
        skipBlanks();
        size_t n = std::char_traits<char>::length(token);
        // At the end of the text pos_ equals the size, which compare accepts; only a larger
        // position would throw.
        if (s_.compare(pos_, n, token) != 0) return false;
        pos_ += n;
        return true;
    }
    // A case-insensitive keyword followed by a blank, quote or parenthesis.
    bool takeWord(const char* word) {
        skipBlanks();
        size_t n = std::char_traits<char>::length(word);
        if (pos_ + n > s_.size()) return false;
        // Only the text is lowered, so word must be given in lower case.
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(s_[pos_ + i])) != word[i]) return false;
        // Keeps "in" from matching the start of "inner", while "like'a%'" still passes.
        if (pos_ + n < s_.size()) {
            char next = s_[pos_ + n];
            if (std::isalnum(static_cast<unsigned char>(next)) || next == '_') return false;
        }
        pos_ += n;
        return true;
    }
    // 'text' (a doubled quote inside is one quote) or a plain number.
    bool literal(std::string& out) {
        skipBlanks();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == '\'') return quoted(out);
        size_t start = pos_;
        if (s_[pos_] == '-' || s_[pos_] == '+') ++pos_;
        size_t digits = pos_;
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
        if (pos_ == digits) {
            // A lone sign is no number; the position goes back before it.
            pos_ = start;
            return false;
        }
        out = s_.substr(start, pos_ - start);
        return true;
    }

private:
    bool quoted(std::string& out) {
        out.clear();
        // Starts after the opening quote. For '' the first character seen is the closing quote,
        // giving an empty literal; an unclosed text runs out and fails.
        for (size_t p = pos_ + 1; p < s_.size(); ++p) {
            if (s_[p] != '\'') {
                out += s_[p];
            } else if (p + 1 < s_.size() && s_[p + 1] == '\'') {
                out += '\'';
                ++p;
            } else {
                pos_ = p + 1;
                return true;
            }
        }
        return false;
    }

    // A reference, so the text must outlive the scanner.
    const std::string& s_;
    size_t pos_ = 0;
};

bool parseOperator(Scanner& sc, std::string& op) {
    // Longer symbols come first: if "<" were tried before "<=", the "=" would be left where a
    // literal is expected.
    static const char* const symbols[] = {"<=", ">=", "<>", "!=", "=", "<", ">"};
    for (const char* sym : symbols) {
        if (sc.take(sym)) {
            // Both spellings of "not equal" become "<>", the only one ConditionTerm uses.
            op = std::string(sym) == "!=" ? "<>" : sym;
            return true;
        }
    }
    if (sc.takeWord("like")) {
        op = "LIKE";
        return true;
    }
    if (sc.takeWord("not")) {
        // Only "not like" is accepted; "not in" fails the term.
        if (!sc.takeWord("like")) return false;
        op = "NOT LIKE";
        return true;
    }
    if (sc.takeWord("in")) {
        op = "IN";
        return true;
    }
    if (sc.takeWord("between")) {
        op = "BETWEEN";
        return true;
    }
    return false;
}

bool parseTerm(Scanner& sc, ConditionTerm& term) {
    if (!parseOperator(sc, term.op)) return false;
    std::string value;
    if (term.op == "IN") {
        if (!sc.take("(")) return false;
        // Reads a literal before looking for a comma, so "in ()" is refused.
        do {
            if (!sc.literal(value)) return false;
            term.literals.push_back(value);
        } while (sc.take(","));
        return sc.take(")");
    }
    // The two bounds of between follow each other directly; an "and" between them fails as a
    // literal.
    const int count = term.op == "BETWEEN" ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        if (!sc.literal(value)) return false;
        term.literals.push_back(value);
    }
    if ((term.op == "LIKE" || term.op == "NOT LIKE") && sc.takeWord("escape")) {
        // Exactly one byte after unquoting: '''' gives a single quote and passes, '' is refused.
        if (!sc.literal(term.escape) || term.escape.size() != 1) return false;
    }
    return true;
}

}  // namespace

bool parseCondition(const std::string& text, ParsedCondition& out) {
    // Lets a caller reuse one result for several texts.
    out.alternatives.clear();
    Scanner sc(text);
    do {
        std::vector<ConditionTerm> conjunction;
        // "= 'a' && <> 'b' || > 5" gives two alternatives, of two terms and one.
        do {
            ConditionTerm term;
            if (!parseTerm(sc, term)) return false;
            conjunction.push_back(std::move(term));
        } while (sc.take("&&"));
        out.alternatives.push_back(std::move(conjunction));
    } while (sc.take("||"));
    // Text left over, as in "= 'a' 'b'", makes the whole condition invalid.
    return sc.atEnd();
}
