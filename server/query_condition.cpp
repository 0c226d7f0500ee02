/*
 * Reads a condition text from left to right and splits it into operators and their literals. One
 * scanner holds the position; each step takes what it recognises, or the whole parse fails. The &&
 * loop runs inside the || loop, so && binds tighter: "> 1 && < 9 || = 20" gives two alternatives,
 * the first with two terms and the second with one.
 */
#include "server/query_condition.h"

#include <cctype>

namespace {

// Keeps a reference to the text, which must outlive it. pos_ stays at or below the text's length,
// because compare() throws for a start beyond it.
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
        if (s_.compare(pos_, n, token) != 0) return false;
        pos_ += n;
        return true;
    }
    // A case-insensitive keyword followed by a blank, quote or parenthesis.
    bool takeWord(const char* word) {
        skipBlanks();
        size_t n = std::char_traits<char>::length(word);
        if (pos_ + n > s_.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(s_[pos_ + i])) != word[i]) return false;
        // A letter, digit or underscore after the word means a longer word: "inside" is not "in",
        // while "in(" is.
        if (pos_ + n < s_.size()) {
            char next = s_[pos_ + n];
            if (std::isalnum(static_cast<unsigned char>(next)) || next == '_') return false;
        }
        pos_ += n;
        return true;
    }
    // 'text' (no quote inside) or a plain number.
    bool literal(std::string& out) {
        skipBlanks();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == '\'') {
            size_t end = s_.find('\'', pos_ + 1);
            if (end == std::string::npos) return false;
            out = s_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            return true;
        }
        size_t start = pos_;
        if (s_[pos_] == '-' || s_[pos_] == '+') ++pos_;
        size_t digits = pos_;
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
        // A lone sign is no number, so the position goes back to before it.
        if (pos_ == digits) {
            pos_ = start;
            return false;
        }
        out = s_.substr(start, pos_ - start);
        return true;
    }

private:
    const std::string& s_;
    size_t pos_ = 0;
};

bool parseOperator(Scanner& sc, std::string& op) {
    // Longer symbols stand first: with "<" ahead of "<=", the text "<= 5" would leave "= 5", where
    // no literal starts.
    static const char* const symbols[] = {"<=", ">=", "<>", "!=", "=", "<", ">"};
    for (const char* sym : symbols) {
        if (sc.take(sym)) {
            op = std::string(sym) == "!=" ? "<>" : sym;
            return true;
        }
    }
    if (sc.takeWord("like")) {
        op = "LIKE";
        return true;
    }
    if (sc.takeWord("not")) {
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
        do {
            if (!sc.literal(value)) return false;
            term.literals.push_back(value);
        } while (sc.take(","));
        return sc.take(")");
    }
    // The two bounds of BETWEEN follow each other with no word or comma between them.
    const int count = term.op == "BETWEEN" ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        if (!sc.literal(value)) return false;
        term.literals.push_back(value);
    }
    return true;
}

}  // namespace

bool parseCondition(const std::string& text, ParsedCondition& out) {
    out.alternatives.clear();
    Scanner sc(text);
    do {
        std::vector<ConditionTerm> conjunction;
        do {
            ConditionTerm term;
            if (!parseTerm(sc, term)) return false;
            conjunction.push_back(std::move(term));
        } while (sc.take("&&"));
        out.alternatives.push_back(std::move(conjunction));
    } while (sc.take("||"));
    // Text left after the last term fails the parse; out then still holds the alternatives read so
    // far, so only the result tells whether they count.
    return sc.atEnd();
}
