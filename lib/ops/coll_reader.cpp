/*
 * Lists one collection entry by entry through a small state machine kept in the handle: opening
 * stats the path, reading runs two phases, and releasing frees what the handle owns. Each phase
 * sends a query, moves the reply's columns into a result set of the handle, and hands out rows
 * until a further page is needed. A mounted or structured collection is asked about through a
 * different call than an ordinary or linked one, so the conversion step fills in the columns such
 * a reply lacks and the row readers see one shape. Entries carry pointers into those result sets,
 * not copies. The second half turns catalogue type texts into special-collection descriptions and
 * back. Open must come before read, and release must come last.
 */
#include "ops/coll_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "ops/paths.h"
#include "ops/query.h"
#include "ops/query_columns.h"

namespace {

// Not a type from the catalogue: genQueryOutToCollRes writes this text into the type column it
// makes up, and getNextCollMetaInfo recognizes it as "copy the opened collection's description".
const char* const INHERIT_PAR_SPEC_COLL_STR = "inheritParentSpecColl";
// Indexed by HAAW_STRUCT_FILE_T (0) and TAR_STRUCT_FILE_T (1), so the order here must follow those
// constants.
const char* const STRUCT_FILE_TYPE_STR[] = {"haawStructFile", "tarStructFile"};
const char* const STRUCT_FILE_SEPARATOR = ";;;";

// The stat record owns its specColl, which has to be freed first, while the pointer to it can
// still be read.
void freeObjStat(KoltObjStat* objStat) {
    if (objStat == nullptr) return;
    free(objStat->specColl);
    free(objStat);
}

// Cuts the text to size - 1 characters and always ends it with a zero byte; a null source gives an
// empty text. Callers that must not accept a shortened path check its length beforehand.
void copyBounded(char* dest, const char* src, size_t size) { snprintf(dest, size, "%s", src == nullptr ? "" : src); }

// Both pointers are checked because a handle may have no stat record and an ordinary collection
// may have no description. Callers rely on a true result to dereference objStat->specColl without
// checking again.
bool isSpecial(const CollHandle* h) {
    return h->objStat != nullptr && h->objStat->specColl != nullptr && h->objStat->specColl->collClass != NO_SPEC_COLL;
}

// A special collection whose listing comes from the special-collection query
// (every class but linked, which is listed by the general query on its target).
bool usesSpecCollQuery(const CollHandle* h) { return isSpecial(h) && h->objStat->specColl->collClass != LINKED_COLL; }

// The reset after the free leaves a null value block, so freeing the same column again does
// nothing. The failure paths and releaseCollHandle depend on that, since they free whole sets of
// which some columns may never have been filled.
void freeSqlResult(SqlResult* r) {
    free(r->value);
    *r = SqlResult{};
}

// Every value of a column ends within its slot, whatever the peer sent.
void terminateValues(SqlResult* r, int rowCnt) {
    // Values lie in one block of equal slots, reslen bytes each, and the last byte of each slot is
    // overwritten. With reslen 8, row 2 occupies bytes 16 to 23 and byte 23 becomes the
    // terminator.
    if (r->value == nullptr || r->reslen <= 0) return;
    for (int row = 0; row < rowCnt; ++row) r->value[static_cast<size_t>(row + 1) * r->reslen - 1] = '\0';
}

// Moves a reply column into the result set; the reply no longer owns it.
void takeColumn(SqlResult* dest, SqlResult* src, int rowCnt) {
    *dest = *src;
    *src = SqlResult{};
    // Done once on arrival, so the later strcmp, atoi and strtoll calls on row values stop inside
    // their slot.
    terminateValues(dest, rowCnt);
}

// A column of rowCnt copies of one text, for columns the reply lacks.
int fillColumn(SqlResult* dest, int column, const char* text, int rowCnt) {
    // The slot is just wide enough for the text and its terminator. For "-1" reslen is 3, so row 2
    // starts at byte 6.
    int reslen = static_cast<int>(strlen(text)) + 1;
    // At least one slot is allocated even for an empty reply: malloc of zero bytes may return
    // null, which would be mistaken for running out of memory.
    size_t rows = rowCnt > 0 ? static_cast<size_t>(rowCnt) : 1;
    char* block = static_cast<char*>(malloc(rows * reslen));
    if (block == nullptr) return SYS_MALLOC_ERR;
    for (size_t row = 0; row < rows; ++row) memcpy(block + row * reslen, text, reslen);
    *dest = SqlResult{column, reslen, block};
    return 0;
}

// Says where one reply column goes. missingLog doubles as the switch between required and
// optional: a required column never uses its fill text, and an optional one is never reported as
// missing.
struct ColumnSlot {
    int column;
    SqlResult* dest;
    const char* missingLog;  // null: optional
    const char* fill;        // text of an absent optional column
};

// Works in two passes. The required columns are all checked before anything is moved, so a missing
// one fails with the reply and the destination untouched. The second pass can still fail when
// memory runs out, leaving some slots filled, and the caller then frees the whole set.
int moveColumns(GenQueryOut* reply, const ColumnSlot* slots, int numSlots) {
    for (int i = 0; i < numSlots; ++i) {
        if (slots[i].missingLog != nullptr && getSqlResultByInx(reply, slots[i].column) == nullptr) {
            writeLog(LOG_ERROR, "%s", slots[i].missingLog);
            return UNMATCHED_KEY_OR_INDEX;
        }
    }
    for (int i = 0; i < numSlots; ++i) {
        SqlResult* src = getSqlResultByInx(reply, slots[i].column);
        if (src != nullptr) {
            takeColumn(slots[i].dest, src, reply->rowCnt);
        } else {
            int status = fillColumn(slots[i].dest, slots[i].column, slots[i].fill, reply->rowCnt);
            if (status < 0) return status;
        }
    }
    return 0;
}

// Called after the columns are in place. A negative row count becomes 0, so ensureRow treats the
// page as empty. continueInx is what ensureRow later uses to ask for the next page.
template <class ResultSet>
void copyCounts(ResultSet* set, const GenQueryOut* reply) {
    set->rowCnt = reply->rowCnt < 0 ? 0 : reply->rowCnt;
    set->attriCnt = reply->attriCnt;
    set->continueInx = reply->continueInx;
    set->totalRowCount = reply->totalRowCount;
}

void freeCollSqlResult(CollSqlResult* r) {
    for (SqlResult* c :
         {&r->collName, &r->collType, &r->collInfo1, &r->collInfo2, &r->collOwner, &r->createTime, &r->modifyTime})
        freeSqlResult(c);
    *r = CollSqlResult{};
}

void freeDataObjSqlResult(DataObjSqlResult* r) {
    for (SqlResult* c :
         {&r->collName, &r->dataName, &r->dataMode, &r->dataSize, &r->createTime, &r->modifyTime, &r->chksum,
          &r->replStatus, &r->dataId, &r->resource, &r->phyPath, &r->ownerName, &r->replNum, &r->rescGrp})
        freeSqlResult(c);
    *r = DataObjSqlResult{};
}

// Consumes the reply on success and on failure alike. The set must hold nothing on entry, because
// its columns are overwritten without being freed; on failure it is left empty. The presence of
// the type column tells the two kinds of reply apart.
int genQueryOutToCollRes(GenQueryOut** reply, CollSqlResult* set) {
    GenQueryOut* out = *reply;
    int status;
    if (getSqlResultByInx(out, col::COLL_TYPE) == nullptr) {
        // Replies of the special-collection query: the entries inherit the
        // opened collection's description.
        const ColumnSlot slots[] = {
            {COL_COLL_NAME, &set->collName, "genQueryOutToCollRes: getSqlResultByInx for COL_COLL_NAME failed", ""},
        };
        status = moveColumns(out, slots, 1);
        const struct {
            int column;
            SqlResult* dest;
            const char* text;
        } fillers[] = {
            {col::COLL_TYPE, &set->collType, INHERIT_PAR_SPEC_COLL_STR},
            {COL_COLL_INFO1, &set->collInfo1, ""},
            {COL_COLL_INFO2, &set->collInfo2, ""},
            {COL_COLL_OWNER_NAME, &set->collOwner, ""},
            {COL_COLL_CREATE_TIME, &set->createTime, ""},
            {COL_COLL_MODIFY_TIME, &set->modifyTime, ""},
        };
        // Stops filling at the first failure and keeps that status, so a missing name column is
        // not hidden by a later success.
        for (const auto& f : fillers) {
            if (status >= 0) status = fillColumn(f.dest, f.column, f.text, out->rowCnt);
        }
    } else {
        const ColumnSlot slots[] = {
            {COL_COLL_NAME, &set->collName, "genQueryOutToCollRes: getSqlResultByInx for COL_COLL_NAME failed", ""},
            {col::COLL_TYPE, &set->collType, nullptr, ""},
            {COL_COLL_INFO1, &set->collInfo1, "genQueryOutToCollRes: getSqlResultByInx COL_COLL_INFO1 failed", ""},
            {COL_COLL_INFO2, &set->collInfo2, "genQueryOutToCollRes: getSqlResultByInx COL_COLL_INFO2 failed", ""},
            {COL_COLL_OWNER_NAME, &set->collOwner, "genQueryOutToCollRes: getSqlResultByInx COL_COLL_OWNER_NAME failed",
             ""},
            {COL_COLL_CREATE_TIME, &set->createTime,
             "genQueryOutToCollRes: getSqlResultByInx COL_COLL_CREATE_TIME failed", ""},
            {COL_COLL_MODIFY_TIME, &set->modifyTime,
             "genQueryOutToCollRes: getSqlResultByInx COL_COLL_MODIFY_TIME failed", ""},
        };
        status = moveColumns(out, slots, 7);
    }
    if (status >= 0)
        copyCounts(set, out);
    else
        freeCollSqlResult(set);
    freeQueryOutput(reply);
    return status;
}

// Consumes the reply like genQueryOutToCollRes. Only the collection and data names are required,
// because the selection depends on the open flags and a special-collection reply may carry fewer
// columns. An absent size is filled with "-1", so that it reads as -1 and can be told from an
// empty file; other absent columns read as empty text, or as 0 where a number is parsed.
int genQueryOutToDataObjRes(GenQueryOut** reply, DataObjSqlResult* set) {
    GenQueryOut* out = *reply;
    const ColumnSlot slots[] = {
        {COL_COLL_NAME, &set->collName, "genQueryOutToDataObjRes: getSqlResultByInx for COL_COLL_NAME failed", ""},
        {COL_DATA_NAME, &set->dataName, "genQueryOutToDataObjRes: getSqlResultByInx for COL_DATA_NAME failed", ""},
        {col::DATA_MODE, &set->dataMode, nullptr, ""},
        {COL_DATA_SIZE, &set->dataSize, nullptr, "-1"},
        {col::DATA_CREATE_TIME, &set->createTime, nullptr, ""},
        {COL_D_MODIFY_TIME, &set->modifyTime, nullptr, ""},
        {COL_D_DATA_CHECKSUM, &set->chksum, nullptr, ""},
        {COL_D_REPL_STATUS, &set->replStatus, nullptr, ""},
        {COL_D_DATA_ID, &set->dataId, nullptr, ""},
        {COL_D_RESC_NAME, &set->resource, nullptr, ""},
        {COL_D_DATA_PATH, &set->phyPath, nullptr, ""},
        {COL_D_OWNER_NAME, &set->ownerName, nullptr, ""},
        {COL_DATA_REPL_NUM, &set->replNum, nullptr, ""},
        {COL_D_RESC_GROUP_NAME, &set->rescGrp, nullptr, ""},
    };
    int status = moveColumns(out, slots, 14);
    if (status >= 0)
        copyCounts(set, out);
    else
        freeDataObjSqlResult(set);
    freeQueryOutput(reply);
    return status;
}

const char* rowValue(const SqlResult& r, int row) { return sqlResultValue(&r, row); }

// The root has a condition of its own that takes an empty value; any other collection is passed as
// the value of the condition covering itself and everything below.
int addRecursiveCondition(GenQueryInp* inp, const char* collection) {
    if (strcmp(collection, "/") == 0) return addQueryNameCondition(inp, COL_COLL_NAME, COND_ALL_BELOW_ROOT, "");
    return addQueryNameCondition(inp, COL_COLL_NAME, COND_COLL_AND_BELOW, collection);
}

enum class Phase { Collections, DataObjects };

// Keeps the first failure of a listing query, returned once the reading ends.
void rememberFailure(CollHandle* h, int status) {
    // The end of rows is no failure. Later failures do not replace the first one, so the status
    // returned at the end of the listing names the earliest problem.
    if (status < 0 && status != CAT_NO_ROWS_FOUND && h->failedStatus == 0) h->failedStatus = status;
}

// Sends the first query of a phase and fills its result set.
void startPhase(CollHandle* h, Phase phase) {
    // The new state is set even when the query fails. The result set is then empty with no
    // continuation index, so the next read finds the phase finished at once and the listing moves
    // on, while the failure waits in failedStatus.
    bool collections = phase == Phase::Collections;
    const char* listPath = h->dataObjInp.objPath;
    GenQueryOut* reply = nullptr;
    int status;
    if (!isSpecial(h) || h->objStat->specColl->collClass == LINKED_COLL) {
        int flags = h->flags;
        // A linked collection is listed at its target, with the recursive flag dropped: only the
        // target's direct content is asked for, even when the handle was opened for all depths.
        if (isSpecial(h)) {
            listPath = h->linkedObjPath;
            flags &= ~RECUR_QUERY_FG;
        }
        status = collections ? buildCollectionQuery(&h->genQueryInp, listPath, flags)
                             : buildDataObjQuery(&h->genQueryInp, listPath, flags, &h->dataObjInp.condInput);
        if (status >= 0) status = h->queryHandle.genQuery(h->queryHandle.conn, &h->genQueryInp, &reply);
    } else {
        // The request record is shared by both phases and by the later pages. The type keyword is
        // therefore set anew for each phase, and openFlags, which carries the continuation index
        // in this call, goes back to 0 to start from the first page.
        if (h->linkedObjPath[0] != '\0') copyBounded(h->dataObjInp.objPath, h->linkedObjPath, MAX_NAME_LEN);
        setKeyValue(&h->dataObjInp.condInput, SEL_OBJ_TYPE_KW, collections ? "collection" : "dataObj");
        h->dataObjInp.openFlags = 0;
        status = h->queryHandle.querySpecColl(h->queryHandle.conn, &h->dataObjInp, &reply);
    }
    h->rowInx = 0;
    h->state = collections ? COLL_COLL_OBJ_QUERIED : COLL_DATA_OBJ_QUERIED;
    if (status >= 0 && reply != nullptr) {
        status = collections ? genQueryOutToCollRes(&reply, &h->collSqlResult)
                             : genQueryOutToDataObjRes(&reply, &h->dataObjSqlResult);
    }
    freeQueryOutput(&reply);
    rememberFailure(h, status);
    if (status < 0 && status != CAT_NO_ROWS_FOUND) {
        writeLog(LOG_ERROR,
                 collections ? "genCollResInColl: query collection error for %s. status = %d"
                             : "genDataResInColl: query dataObj error for %s. status = %d",
                 listPath, status);
    }
}

// These overloads pick the right free and conversion function by result set type, so that
// ensureRow can be written once for both phases.
void freeResultSet(CollSqlResult* set) { freeCollSqlResult(set); }
void freeResultSet(DataObjSqlResult* set) { freeDataObjSqlResult(set); }
int moveReply(GenQueryOut** reply, CollSqlResult* set) { return genQueryOutToCollRes(reply, set); }
int moveReply(GenQueryOut** reply, DataObjSqlResult* set) { return genQueryOutToDataObjRes(reply, set); }

// Makes sure the current result set of a phase has a row at rowInx, asking
// for the next pages as needed. 0, CAT_NO_ROWS_FOUND at the end, or an error.
template <class ResultSet>
int ensureRow(CollHandle* h, ResultSet* set) {
    while (h->rowInx >= set->rowCnt) {
        // Read before the set is freed, because freeing also zeroes the index. The old page goes
        // before the new one is requested, so the two never occupy memory together.
        int continueInx = set->continueInx;
        freeResultSet(set);
        if (continueInx <= 0) return CAT_NO_ROWS_FOUND;
        GenQueryOut* reply = nullptr;
        int status;
        if (usesSpecCollQuery(h)) {
            // The next page is asked for with the request of the first one, changed only in its
            // continuation index. That is why the request must stay intact until the phase ends.
            h->dataObjInp.openFlags = continueInx;
            status = h->queryHandle.querySpecColl(h->queryHandle.conn, &h->dataObjInp, &reply);
        } else {
            h->genQueryInp.continueInx = continueInx;
            status = h->queryHandle.genQuery(h->queryHandle.conn, &h->genQueryInp, &reply);
        }
        if (status < 0) {
            freeQueryOutput(&reply);
            return status;
        }
        // A call that succeeds without a reply also counts as the end of the phase.
        if (reply == nullptr) return CAT_NO_ROWS_FOUND;
        status = moveReply(&reply, set);
        if (status < 0) return status;
        // Row numbers count within one page, so the position starts over with each new page.
        h->rowInx = 0;
        // A page without rows ends the phase, whatever index it offers.
        if (set->rowCnt == 0) {
            freeResultSet(set);
            return CAT_NO_ROWS_FOUND;
        }
    }
    return 0;
}

// Fills the entry from the current row and then advances rowInx. The const_casts only fit the
// entry's field types: the texts still belong to the result set and must not be freed through the
// entry.
int getNextCollMetaInfo(CollHandle* h, CollEnt* ent) {
    CollSqlResult* set = &h->collSqlResult;
    int status = ensureRow(h, set);
    if (status < 0) return status;
    int row = h->rowInx;
    ent->objType = COLL_OBJ_T;
    ent->collName = const_cast<char*>(rowValue(set->collName, row));
    ent->ownerName = const_cast<char*>(rowValue(set->collOwner, row));
    ent->createTime = const_cast<char*>(rowValue(set->createTime, row));
    ent->modifyTime = const_cast<char*>(rowValue(set->modifyTime, row));
    const char* type = rowValue(set->collType, row);
    if (type[0] == '\0') {
        ent->specColl.collClass = NO_SPEC_COLL;
    } else if (strcmp(type, INHERIT_PAR_SPEC_COLL_STR) == 0) {
        // The whole description is copied from the stat record of the opened collection. Without
        // one there is nothing to inherit, so the entry is logged and returned as an ordinary
        // collection instead of ending the listing.
        if (h->objStat == nullptr || h->objStat->specColl == nullptr) {
            writeLog(LOG_ERROR, "getNextCollMetaInfo: parent specColl is NULL for %s", ent->collName);
            ent->specColl.collClass = NO_SPEC_COLL;
        } else {
            ent->specColl = *h->objStat->specColl;
        }
    } else {
        // A description that cannot be read leaves the entry an ordinary one.
        if (resolveSpecCollType(type, ent->collName, rowValue(set->collInfo1, row), rowValue(set->collInfo2, row),
                                &ent->specColl) < 0)
            ent->specColl.collClass = NO_SPEC_COLL;
    }
    h->rowInx = row + 1;
    return 0;
}

// The row that stands for the data object at rowInx and the row after its
// replica group.
void chooseReplicaRow(const CollHandle* h, int* chosen, int* next) {
    const DataObjSqlResult* set = &h->dataObjSqlResult;
    int first = h->rowInx;
    const char* dataId = rowValue(set->dataId, first);
    // Rows without an id, as when the reply lacked the column, each stand alone. Comparing them
    // would merge all files of the page into one group, since their empty ids are equal.
    if (dataId[0] == '\0' || (h->flags & NO_TRIM_REPL_FG) != 0) {
        *chosen = first;
        *next = first + 1;
        return;
    }
    // A group is a run of neighbouring rows with the same id, and its first row with a status
    // above 0 represents it. With ids 10, 10, 10, 11 and statuses 0, 1, 1, 1, starting at row 0,
    // end becomes 3, row 1 is chosen and the next read starts at row 3. If no status is above 0,
    // or the column was not selected, the first row stands for the group.
    int end = first + 1;
    while (end < set->rowCnt && strcmp(rowValue(set->dataId, end), dataId) == 0) ++end;
    *chosen = first;
    for (int row = first; row < end; ++row) {
        if (atoi(rowValue(set->replStatus, row)) > 0) {
            *chosen = row;
            break;
        }
    }
    *next = end;
}

// Returns one entry for each group picked by chooseReplicaRow, then jumps rowInx past the replicas
// that were skipped. Numbers are parsed from text, so an empty value gives 0; the size goes
// through strtoll because it can exceed 32 bits.
int getNextDataObjMetaInfo(CollHandle* h, CollEnt* ent) {
    DataObjSqlResult* set = &h->dataObjSqlResult;
    int status = ensureRow(h, set);
    if (status < 0) return status;
    int row, next;
    chooseReplicaRow(h, &row, &next);
    ent->objType = DATA_OBJ_T;
    ent->replNum = atoi(rowValue(set->replNum, row));
    ent->replStatus = atoi(rowValue(set->replStatus, row));
    ent->dataMode = atoi(rowValue(set->dataMode, row));
    ent->dataSize = strtoll(rowValue(set->dataSize, row), nullptr, 10);
    ent->collName = const_cast<char*>(rowValue(set->collName, row));
    ent->dataName = const_cast<char*>(rowValue(set->dataName, row));
    ent->dataId = const_cast<char*>(rowValue(set->dataId, row));
    ent->createTime = const_cast<char*>(rowValue(set->createTime, row));
    ent->modifyTime = const_cast<char*>(rowValue(set->modifyTime, row));
    ent->chksum = const_cast<char*>(rowValue(set->chksum, row));
    ent->rescGrp = const_cast<char*>(rowValue(set->rescGrp, row));
    ent->phyPath = const_cast<char*>(rowValue(set->phyPath, row));
    ent->resource = const_cast<char*>(rowValue(set->resource, row));
    ent->ownerName = const_cast<char*>(rowValue(set->ownerName, row));
    if (isSpecial(h)) {
        const SpecColl* specColl = h->objStat->specColl;
        // Inside a mounted or structured collection the resource and owner come from the opened
        // collection, and the replica counts as good. These texts lie in the stat record, so they
        // last until the handle is released, not just until the next page. A linked collection
        // keeps the values of its catalogue rows.
        if (specColl->collClass != LINKED_COLL) {
            ent->resource = const_cast<char*>(specColl->resource);
            ent->ownerName = h->objStat->ownerName;
            ent->replStatus = 1;
        }
        ent->specColl = *specColl;
    }
    h->rowInx = next;
    return 0;
}

int readPhase(CollHandle* h, Phase phase, CollEnt* ent) {
    return phase == Phase::Collections ? getNextCollMetaInfo(h, ent) : getNextDataObjMetaInfo(h, ent);
}

// Called when a phase stops, for whatever reason. A normal end passes silently; an error is logged
// and remembered, and the caller goes on to the next phase.
void logPhaseEnd(CollHandle* h, Phase phase, int status) {
    rememberFailure(h, status);
    if (status == CAT_NO_ROWS_FOUND) return;
    writeLog(LOG_ERROR,
             phase == Phase::Collections ? "rclReadCollection: getNextCollMetaInfo error for %s. status = %d"
                                         : "rclReadCollection: getNextDataObjMetaInfo error for %s. status = %d",
             h->dataObjInp.objPath, status);
}

}  // namespace

// The request is cleared before it is zeroed, so it must already be a valid record: zeroed, or
// left by an earlier build. If adding a condition or column fails, the part built so far stays in
// the request and the caller still has to clear it.
int buildCollectionQuery(GenQueryInp* genQueryInp, const char* collection, int flags) {
    if (genQueryInp == nullptr || collection == nullptr) return USER__NULL_INPUT_ERR;
    clearQueryInput(genQueryInp);
    *genQueryInp = GenQueryInp{};
    genQueryInp->maxRows = COLL_READER_PAGE_ROWS;
    int status = (flags & RECUR_QUERY_FG) != 0
                     ? addRecursiveCondition(genQueryInp, collection)
                     : addQueryNameCondition(genQueryInp, col::PARENT_COLL_NAME, COND_EQUAL, collection);
    if (status < 0) return status;
    for (int column : {COL_COLL_NAME, COL_COLL_OWNER_NAME, COL_COLL_CREATE_TIME, COL_COLL_MODIFY_TIME, col::COLL_TYPE,
                       COL_COLL_INFO1, COL_COLL_INFO2}) {
        status = addQuerySelect(&genQueryInp->selectInp, column, 1);
        if (status < 0) return status;
    }
    return 0;
}

// Adds to the request without clearing it, so it can follow conditions already set. No flags give
// 7 columns, LONG_METADATA_FG 11 and VERY_LONG_METADATA_FG 14, since the very long form includes
// the long one. After a failure the remaining columns are skipped and that status is returned.
int addDataObjSelection(GenQueryInp* genQueryInp, int flags) {
    if (genQueryInp == nullptr) return USER__NULL_INPUT_ERR;
    int status = 0;
    for (int column : {COL_COLL_NAME, COL_DATA_NAME, COL_D_DATA_ID, col::DATA_MODE, COL_DATA_SIZE, COL_D_MODIFY_TIME,
                       col::DATA_CREATE_TIME})
        if (status >= 0) status = addQuerySelect(&genQueryInp->selectInp, column, 1);
    if ((flags & (LONG_METADATA_FG | VERY_LONG_METADATA_FG)) != 0) {
        for (int column : {COL_D_RESC_NAME, COL_D_OWNER_NAME, COL_DATA_REPL_NUM, COL_D_REPL_STATUS})
            if (status >= 0) status = addQuerySelect(&genQueryInp->selectInp, column, 1);
    }
    if ((flags & VERY_LONG_METADATA_FG) != 0) {
        for (int column : {COL_D_DATA_PATH, COL_D_DATA_CHECKSUM, COL_D_RESC_GROUP_NAME})
            if (status >= 0) status = addQuerySelect(&genQueryInp->selectInp, column, 1);
    }
    return status;
}

// Follows the same steps as buildCollectionQuery, but also asks for the total row count. condInput
// is looked at only under INCLUDE_CONDINPUT_IN_QUERY, and a missing resource keyword simply leaves
// the listing unrestricted.
int buildDataObjQuery(GenQueryInp* genQueryInp, const char* collection, int flags, const KeyValPair* condInput) {
    if (genQueryInp == nullptr || collection == nullptr) return USER__NULL_INPUT_ERR;
    clearQueryInput(genQueryInp);
    *genQueryInp = GenQueryInp{};
    genQueryInp->maxRows = COLL_READER_PAGE_ROWS;
    genQueryInp->options = RETURN_TOTAL_ROW_COUNT;
    int status = (flags & RECUR_QUERY_FG) != 0
                     ? addRecursiveCondition(genQueryInp, collection)
                     : addQueryNameCondition(genQueryInp, COL_COLL_NAME, COND_EQUAL_SPACED, collection);
    if (status < 0) return status;
    if ((flags & INCLUDE_CONDINPUT_IN_QUERY) != 0) {
        const char* rescName = getKeyValue(condInput, RESC_NAME_KW);
        if (rescName != nullptr) {
            status = addQueryNameCondition(genQueryInp, COL_D_RESC_NAME, COND_EQUAL_SPACED, rescName);
            if (status < 0) return status;
        }
    }
    return addDataObjSelection(genQueryInp, flags);
}

// The handle is overwritten without freeing what it held, so one that is still open must be
// released before it is opened again. No listing query is sent here; the first read does that.
int rclOpenCollection(ClientConn* conn, const char* collection, int flags, CollHandle* collHandle) {
    if (conn == nullptr || collection == nullptr || collHandle == nullptr) {
        writeLog(LOG_ERROR, "rclOpenCollection: NULL conn, collection or collHandle input");
        return USER__NULL_INPUT_ERR;
    }
    *collHandle = CollHandle{};
    // Checked before the bounded copy, which would otherwise cut the path and open a different
    // collection. The longest path accepted has MAX_NAME_LEN - 1 characters.
    if (strlen(collection) >= MAX_NAME_LEN) return USER_STRLEN_TOOLONG;
    copyBounded(collHandle->dataObjInp.objPath, collection, MAX_NAME_LEN);
    KoltObjStat* objStat = nullptr;
    int status = rcObjStat(conn, &collHandle->dataObjInp, &objStat);
    if (status < 0) {
        freeObjStat(objStat);
        return status;
    }
    if (objStat == nullptr || objStat->objType != COLL_OBJ_T) {
        freeObjStat(objStat);
        return CAT_UNKNOWN_COLLECTION;
    }
    // From here the handle owns the stat record. The request's specColl only borrows a pointer
    // into it, so that one must never be freed on its own.
    collHandle->objStat = objStat;
    collHandle->dataObjInp.specColl = objStat->specColl;
    // For a structured collection objPath names the structured file itself, as resolveSpecCollType
    // stores it, and not a collection to list, so it is not taken as the listing path.
    if (objStat->specColl != nullptr && objStat->specColl->collClass != STRUCT_FILE_COLL &&
        objStat->specColl->objPath[0] != '\0') {
        copyBounded(collHandle->linkedObjPath, objStat->specColl->objPath, MAX_NAME_LEN);
    }
    collHandle->state = COLL_OPENED;
    collHandle->flags = flags;
    collHandle->queryHandle = QueryHandle{conn, 0, rcGenQuery, apiQuerySpecColl};
    return 0;
}

// Moves through the states opened, first phase, second phase and closed, and one call may pass
// several of them. With two sub-collections and one file, calls 1 and 2 return the
// sub-collections, call 3 ends the first phase and returns the file, and call 4 closes the handle
// and reports the end. Later calls return CAT_NO_ROWS_FOUND.
int rclReadCollection(ClientConn* conn, CollHandle* collHandle, CollEnt* collEnt) {
    if (collHandle == nullptr || collEnt == nullptr) {
        writeLog(LOG_ERROR, "rclReadCollection: NULL queryHandle or collHandle input");
        return USER__NULL_INPUT_ERR;
    }
    *collEnt = CollEnt{};
    // A non-null connection replaces the one given at opening, for this and all later calls; null
    // keeps the one in the handle.
    if (conn != nullptr) collHandle->queryHandle.conn = conn;
    bool dataFirst = (collHandle->flags & DATA_QUERY_FIRST_FG) != 0;
    Phase first = dataFirst ? Phase::DataObjects : Phase::Collections;
    Phase second = dataFirst ? Phase::Collections : Phase::DataObjects;
    auto stateOf = [](Phase p) { return p == Phase::Collections ? COLL_COLL_OBJ_QUERIED : COLL_DATA_OBJ_QUERIED; };

    if (collHandle->state == COLL_OPENED) startPhase(collHandle, first);
    if (collHandle->state == stateOf(first)) {
        int status = readPhase(collHandle, first, collEnt);
        if (status >= 0) return status;
        logPhaseEnd(collHandle, first, status);
        // The first query's request is dropped only now, as its later pages needed it. Starting
        // the second phase changes the state, so the block below runs within this same call.
        clearQueryInput(&collHandle->genQueryInp);
        *collEnt = CollEnt{};
        startPhase(collHandle, second);
    }
    if (collHandle->state == stateOf(second)) {
        int status = readPhase(collHandle, second, collEnt);
        if (status >= 0) return status;
        logPhaseEnd(collHandle, second, status);
        clearQueryInput(&collHandle->genQueryInp);
        *collEnt = CollEnt{};
        collHandle->state = COLL_CLOSED;
        // Without a remembered failure, status can only be CAT_NO_ROWS_FOUND here, because
        // logPhaseEnd records any other one. A failure is reported this once; reads after it see
        // the closed state.
        return collHandle->failedStatus < 0 ? collHandle->failedStatus : status;
    }
    return CAT_NO_ROWS_FOUND;
}

// Accepts null. The borrowed specColl pointer is cleared along with the record it points into, so
// nothing is left dangling. The final reset also sets the state to closed, so a read after release
// reports no rows, and a second release finds nothing to free.
int releaseCollHandle(CollHandle* collHandle) {
    if (collHandle == nullptr) return 0;
    clearQueryInput(&collHandle->genQueryInp);
    freeObjStat(collHandle->objStat);
    collHandle->objStat = nullptr;
    collHandle->dataObjInp.specColl = nullptr;
    clearKeyVal(&collHandle->dataObjInp.condInput);
    freeCollSqlResult(&collHandle->collSqlResult);
    freeDataObjSqlResult(&collHandle->dataObjSqlResult);
    *collHandle = CollHandle{};
    return 0;
}

namespace {

// Splits "cacheDir;;;resource;;;dirty". For "/cache/d1;;;disk1;;;1" the lengths come out as 9 and
// 5, and cacheDirty becomes 1. An empty text is valid and means there is no cache directory or
// resource. The separators and lengths are checked before anything is written, so a format error
// leaves the description's fields as they were.
int parseCachedStructFileStr(const char* collInfo2, SpecColl* specColl) {
    if (collInfo2 == nullptr || specColl == nullptr) {
        writeLog(LOG_ERROR, "parseCachedStructFileStr: NULL input");
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (collInfo2[0] == '\0') {
        specColl->cacheDir[0] = '\0';
        specColl->resource[0] = '\0';
        return 0;
    }
    const char* first = strstr(collInfo2, STRUCT_FILE_SEPARATOR);
    // The 3 here and below is the length of STRUCT_FILE_SEPARATOR and must change with it.
    const char* second = first == nullptr ? nullptr : strstr(first + 3, STRUCT_FILE_SEPARATOR);
    if (second == nullptr) {
        writeLog(LOG_NOTICE, "parseCachedStructFileStr: collInfo2 %s format error", collInfo2);
        return SYS_COLLINFO_2_FORMAT_ERR;
    }
    size_t dirLen = static_cast<size_t>(first - collInfo2);
    size_t rescLen = static_cast<size_t>(second - (first + 3));
    // A part exactly as long as its field is refused too, since the terminator needs the last
    // byte.
    if (dirLen >= MAX_NAME_LEN || rescLen >= NAME_LEN) {
        writeLog(LOG_NOTICE, "parseCachedStructFileStr: collInfo2 %s format error", collInfo2);
        return SYS_COLLINFO_2_FORMAT_ERR;
    }
    memcpy(specColl->cacheDir, collInfo2, dirLen);
    specColl->cacheDir[dirLen] = '\0';
    memcpy(specColl->resource, first + 3, rescLen);
    specColl->resource[rescLen] = '\0';
    specColl->cacheDirty = atoi(second + 3);
    return 0;
}

}  // namespace

// The meaning of the two info texts depends on the type: a mount takes a physical path and a
// resource, a link only a path, and a structured file an object path and the cache text. Only the
// fields of the matching class are written, so the caller should pass a zeroed description.
int resolveSpecCollType(const char* type, const char* collection, const char* collInfo1, const char* collInfo2,
                        SpecColl* specColl) {
    if (specColl == nullptr) return USER__NULL_INPUT_ERR;
    if (type == nullptr) {
        specColl->collClass = NO_SPEC_COLL;
        return SYS_UNMATCHED_SPEC_COLL_TYPE;
    }
    copyBounded(specColl->collection, collection, MAX_NAME_LEN);
    if (type[0] == '\0') {
        specColl->collClass = NO_SPEC_COLL;
        return 0;
    }
    if (strcmp(type, MOUNT_POINT_T) == 0) {
        specColl->collClass = MOUNTED_COLL;
        copyBounded(specColl->phyPath, collInfo1, MAX_NAME_LEN);
        copyBounded(specColl->resource, collInfo2, NAME_LEN);
        return 0;
    }
    if (strcmp(type, LINK_POINT_T) == 0) {
        specColl->collClass = LINKED_COLL;
        copyBounded(specColl->phyPath, collInfo1, MAX_NAME_LEN);
        return 0;
    }
    for (int t = HAAW_STRUCT_FILE_T; t <= TAR_STRUCT_FILE_T; ++t) {
        if (strcmp(type, STRUCT_FILE_TYPE_STR[t]) == 0) {
            specColl->collClass = STRUCT_FILE_COLL;
            specColl->type = t;
            copyBounded(specColl->objPath, collInfo1, MAX_NAME_LEN);
            // The class is already set when the cache text turns out to be malformed, so a caller
            // that gets an error must reset collClass itself, as getNextCollMetaInfo does.
            return parseCachedStructFileStr(collInfo2 == nullptr ? "" : collInfo2, specColl);
        }
    }
    if (strcmp(type, INHERIT_PAR_SPEC_COLL_STR) == 0) return 0;  // the caller copies the parent's
    specColl->collClass = NO_SPEC_COLL;
    writeLog(LOG_ERROR, "resolveSpecCollType: unmatch specColl type %s", type);
    return SYS_UNMATCHED_SPEC_COLL_TYPE;
}

// The reverse of resolveSpecCollType for the type text alone. outType is left untouched on
// failure, so the status has to be checked before it is read.
int getSpecCollTypeStr(const SpecColl* specColl, char* outType) {
    if (specColl == nullptr || outType == nullptr) return USER__NULL_INPUT_ERR;
    switch (specColl->collClass) {
        case MOUNTED_COLL: copyBounded(outType, MOUNT_POINT_T, NAME_LEN); return 0;
        case LINKED_COLL: copyBounded(outType, LINK_POINT_T, NAME_LEN); return 0;
        case STRUCT_FILE_COLL:
            // This check also keeps the type within the bounds of the name table indexed below.
            if (specColl->type == HAAW_STRUCT_FILE_T || specColl->type == TAR_STRUCT_FILE_T) {
                copyBounded(outType, STRUCT_FILE_TYPE_STR[specColl->type], NAME_LEN);
                return 0;
            }
            writeLog(LOG_ERROR, "getSpecCollTypeStr: unmatch specColl type %d", specColl->type);
            return SYS_UNMATCHED_SPEC_COLL_TYPE;
        default: return SYS_UNMATCHED_SPEC_COLL_TYPE;
    }
}
