/*
 * Answers a general query one page at a time. The request record is turned into a QueryRequest,
 * run against the catalogue with the cursors kept in the session, and the resulting page is packed
 * into column blocks. A last page goes back as the normal reply. When more rows follow, the
 * handler sends the reply itself and then uses the time until the client's next request to compute
 * the following page.
 */
#include "server/api/query_handler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/api_table.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/log.h"
#include "core/record_free.h"
#include "core/records.h"
#include "server/catalogue/catalogue.h"
#include "server/query/query_cursors.h"
#include "server/query/query_engine.h"
#include "server/request/dispatch.h"
#include "server/request/session.h"

namespace {

const char* const CURSORS_KEY = "query.cursors";

// The open general-query results of the session's connection.
QueryCursors& cursorsOf(Session& session) {
    // The cursors are created on first use and stay in the session's handler state, so a later
    // request finds the same object. The cast is valid as long as nothing else stores another type
    // under this key.
    auto& slot = session.handlerState()[CURSORS_KEY];
    if (!slot) slot = std::make_shared<QueryCursors>();
    return *static_cast<QueryCursors*>(slot.get());
}

QueryRequest requestFrom(const GenQueryInp& in) {
    QueryRequest r;
    r.maxRows = in.maxRows;
    r.continueInx = in.continueInx;
    r.options = in.options;
    // The loop also tests the array pointer, so a positive length with a null array selects
    // nothing. The conditions below are guarded likewise, and a null condition text becomes an
    // empty string.
    for (int i = 0; i < in.selectInp.iiLen && in.selectInp.inx; ++i) r.selects.push_back(in.selectInp.inx[i]);
    for (int i = 0; i < in.sqlCondInp.isLen && in.sqlCondInp.inx && in.sqlCondInp.svalue; ++i)
        r.conditions.emplace_back(in.sqlCondInp.inx[i], in.sqlCondInp.svalue[i] ? in.sqlCondInp.svalue[i] : "");
    if (const char* zone = getValByKey(&in.condInput, "zone")) r.zone = zone;
    return r;
}

// Column blocks of a page; reslen is the longest value plus one.
GenQueryOut* pageToOutput(const QueryPage& page) {
    auto* out = static_cast<GenQueryOut*>(std::calloc(1, sizeof(GenQueryOut)));
    out->rowCnt = static_cast<int>(page.rows.size());
    out->attriCnt = static_cast<int>(page.columns.size());
    out->continueInx = page.continueInx;
    out->totalRowCount = page.totalRowCount;
    const size_t rows = page.rows.size();
    for (size_t c = 0; c < page.columns.size(); ++c) {
        // Starting at 1 leaves room for the terminator even when all values are empty. For "ab"
        // and "abcd" the width becomes 5, so the second value starts at byte 5 of the block.
        size_t width = 1;
        for (size_t r = 0; r < rows; ++r) width = std::max(width, page.rows.at(r, c).size() + 1);
        SqlResult& col = out->sqlResult[c];
        col.attriInx = page.columns[c];
        col.reslen = static_cast<int>(width);
        // The zero fill supplies the terminators, since the copy below moves just the characters.
        // With no rows one byte is still requested, which avoids a zero-sized allocation.
        col.value = static_cast<char*>(std::calloc(rows ? rows : 1, width));
        for (size_t r = 0; r < rows; ++r) {
            const std::string_view value = page.rows.at(r, c);
            std::memcpy(col.value + r * width, value.data(), value.size());
        }
    }
    return out;
}

// Computes the next page of a paged result while the client reads this one.
// The reply is out already, so a failure here only loses the head start.
void prefetchQuietly(Session& session, const QueryRequest& request, const QueryPage& sent) {
    try {
        prefetchNextPage(session.catalogue().db(), session.config(), session.identity(), cursorsOf(session), request,
                         sent);
    } catch (const std::exception& e) {
        writeLog(LOG_DEBUG, "general query: no page computed ahead: %s", e.what());
    }
}

int genQuery(Session& session, const ApiRequest& request, ApiReply& reply) {
    const auto* in = static_cast<const GenQueryInp*>(request.inRecord);
    const QueryRequest query = requestFrom(*in);
    QueryPage page;
    int status = runGeneralQuery(session.catalogue().db(), session.config(), session.identity(), cursorsOf(session),
                                 query, page);
    if (!page.refusal.empty())
        reply.addError(page.refusal);
    else if (status == CAT_INVALID_ARGUMENT)
        reply.addError("general query: invalid column, condition or continuation");
    if (status < 0) return status;
    GenQueryOut* out = pageToOutput(page);
    // No continuation means this is the last page; the reply takes the record and the dispatcher's
    // normal path sends it.
    if (page.continueInx <= 0) {
        reply.setOutput(out);
        return 0;
    }
    // More rows follow: answer now, then work on the next page.
    const int sent = session.sendReply(0, "GenQueryOut_PI", out);
    // This record was not handed to the reply, so it is released here once sent. The page itself
    // is still needed for the prefetch, which works from the QueryPage and not from the packed
    // copy.
    freeRecord(out);
    reply.alreadySent = true;
    if (sent >= 0) prefetchQuietly(session, query, page);
    return 0;
}

}  // namespace

void registerQueryHandler(Dispatcher& dispatcher) { dispatcher.add(GEN_QUERY_AN, genQuery); }
