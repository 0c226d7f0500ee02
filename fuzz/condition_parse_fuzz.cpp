// Fuzz target for the condition texts of the general query. Every input is
// parsed; a parsed condition must have the shape its operator asks for. The
// text then runs as the condition of a real query on a temporary catalogue
// (a text column and a numeric one): the only outcomes allowed are rows, no
// rows, or an invalid argument, and the last exactly when the text does not
// parse. Any other status means the text reached the SQL.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/error_codes.h"
#include "core/log.h"
#include "fuzz_grid.h"
#include "server/access/identity.h"
#include "server/catalogue/catalogue.h"
#include "server/query/query_condition.h"
#include "server/query/query_cursors.h"
#include "server/query/query_engine.h"

namespace {

FuzzGrid& grid() {
    static FuzzGrid g("/tmp/nimbo-condfuzz-XXXXXX");
    return g;
}

bool wellFormed(const ParsedCondition& parsed) {
    if (parsed.alternatives.empty()) return false;
    for (const auto& conjunction : parsed.alternatives) {
        if (conjunction.empty()) return false;
        for (const ConditionTerm& term : conjunction) {
            const bool like = term.op == "LIKE" || term.op == "NOT LIKE";
            if (term.escape.size() > 1 || (!like && !term.escape.empty())) return false;
            if (term.op == "IN") {
                if (term.literals.empty()) return false;
            } else if (term.op == "BETWEEN") {
                if (term.literals.size() != 2) return false;
            } else if (term.op == "=" || term.op == "<>" || term.op == "<" || term.op == ">" || term.op == "<=" ||
                       term.op == ">=" || term.op == "LIKE" || term.op == "NOT LIKE") {
                if (term.literals.size() != 1) return false;
            } else {
                return false;
            }
        }
    }
    return true;
}

// Collection name (text) and data size (number).
constexpr int kConditionColumns[] = {501, 407};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParsedCondition parsed;
    const bool parses = parseCondition(text, parsed);
    if (parses && !wellFormed(parsed)) std::abort();
    if (text.find('\0') != std::string::npos) return 0;  // a wire string ends at its first NUL

    FuzzGrid& g = grid();
    for (int column : kConditionColumns) {
        QueryRequest request;
        request.maxRows = 10;
        request.selects = {501, 403};
        request.conditions = {{column, text}};
        QueryCursors cursors;
        QueryPage page;
        int status = runGeneralQuery(g.catalogue->db(), g.config, g.alice, cursors, request, page);
        if (status != 0 && status != CAT_NO_ROWS_FOUND && status != CAT_INVALID_ARGUMENT) std::abort();
        if ((status == CAT_INVALID_ARGUMENT) == parses) std::abort();
    }
    return 0;
}
