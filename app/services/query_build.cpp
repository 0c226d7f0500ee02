#include "services/query_build.h"

#include <cstdlib>

#include "ops/query.h"
#include "ops/query_columns.h"

GenQueryInp* nimboWinBuildQuery(const std::vector<int>& selectColumns, const std::vector<int>& condColumns,
                                const std::vector<std::string>& condValues) {
    if (condColumns.size() != condValues.size()) return nullptr;
    auto* query = static_cast<GenQueryInp*>(calloc(1, sizeof(GenQueryInp)));
    if (query == nullptr) return nullptr;
    int status = 0;
    for (size_t i = 0; i < selectColumns.size() && status >= 0; ++i)
        status = addQuerySelect(&query->selectInp, selectColumns[i], 0);
    for (size_t i = 0; i < condColumns.size() && status >= 0; ++i)
        status = addQueryNameCondition(query, condColumns[i], COND_EQUAL, condValues[i].c_str());
    if (status < 0) {
        nimboWinFreeQuery(query->sqlCondInp.isLen, query);
        return nullptr;
    }
    return query;
}

// The lists know their own length; numConditions is kept for the callers
// that pass it and is not needed to free them.
void nimboWinFreeQuery(int numConditions, GenQueryInp* query) {
    if (query == nullptr) return;
    clearQueryInput(query);
    free(query);
}
