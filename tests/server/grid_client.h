#pragma once

// Helpers of the server tests: a logged-in client connection and a general
// query run to the end through lib/core.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cstdlib>
#include <cstring>

#include "core/api.h"
#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "core/msg.h"
#include "core/record_free.h"
#include "core/records.h"
#include "support/server_fixture.h"

// unique_ptr calls its deleter only for a non-null pointer, so an empty Conn from a failed login
// needs no special care.
struct ConnCloser {
    void operator()(ClientConn* conn) const { closeConnection(conn); }
};
using Conn = std::unique_ptr<ClientConn, ConnCloser>;

// Puts data as the bytes included in the request, with inp's keywords; the
// keyword list is released afterwards.
inline int putIncluded(ClientConn* conn, DataObjInp& inp, const std::string& data) {
    // Replaces whatever size the caller had set, so the announced size and the buffer cannot
    // disagree.
    inp.dataSize = static_cast<long long>(data.size());
    addKeyVal(&inp.condInput, DATA_INCLUDED_KW, "");
    // The length is an int, so data must stay below 2 GiB.
    BytesBuf bs{static_cast<int>(data.size()), const_cast<char*>(data.data())};
    PortalOprOut* out = nullptr;
    int status = _rcDataObjPut(conn, &inp, &bs, &out);
    // This empties the caller's own struct, since inp is a reference. Keywords must be added again
    // before it is used for another request.
    clearKeyVal(&inp.condInput);
    std::free(out);
    return status;
}

// Gets a data object small enough to come inside the reply into data;
// returns the get's status.
inline int getIncluded(ClientConn* conn, const std::string& path, std::string& data) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    PortalOprOut* out = nullptr;
    BytesBuf bs{0, nullptr};
    int status = _rcDataObjGet(conn, &inp, &out, &bs);
    std::free(out);
    // The old content of data is replaced even when the get fails; without a buffer it becomes
    // empty.
    data.assign(bs.buf ? static_cast<char*>(bs.buf) : "", bs.buf ? static_cast<size_t>(bs.buflen) : 0);
    std::free(bs.buf);
    return status;
}

// Opens and logs in; status receives the first failing status (0 on success).
inline Conn connectAs(const TestGrid& grid, const std::string& user, const std::string& password,
                      int* status = nullptr) {
    RErrMsg err{};
    Conn conn(openConnection(grid.host.c_str(), grid.port, user.c_str(), grid.zone.c_str(), 0, &err));
    if (!conn) {
        // Without a connection there is nothing to log in with, so the status comes from the error
        // record that openConnection filled.
        if (status) *status = err.status;
        return conn;
    }
    int s = loginWithPassword(conn.get(), password.c_str());
    if (status) *status = s;
    // A failed login closes the connection and returns an empty Conn, so a non-null result is a
    // logged-in one.
    if (s < 0) conn.reset();
    return conn;
}

struct QueryResult {
    int status = 0;  // of the first page (0, CAT_NO_ROWS_FOUND or an error)
    // Counts the pages received, so it stays 0 when the first request fails.
    int pages = 0;
    int totalRowCount = 0;
    std::vector<int> reslens;                    // of the first page, in selection order
    std::vector<std::vector<std::string>> rows;  // in selection order
};

// A plain TCP connection to the grid's server with nothing sent yet; -1
// when it cannot be made.
inline int rawConnection(const TestGrid& grid) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(grid.port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A number of /proc/PID/status ("Threads", "VmRSS" in KiB, ...); -1 when
// the process or the field is not there.
inline long procStatusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

struct Query {
    std::vector<int> selects{};
    std::vector<std::pair<int, std::string>> conditions{};
    // Sent with each request as the page size: if pages come full, 1200 rows arrive as 500, 500
    // and 200.
    int maxRows = 500;
    int options = 0;
    std::string zone{};
};

// Pages through the whole result with the continuation index. Columns are
// read by position and must come in the selection order.
inline QueryResult runQuery(ClientConn* conn, const Query& query) {
    QueryResult result;
    GenQueryInp in{};
    in.maxRows = query.maxRows;
    in.options = query.options;
    for (int c : query.selects) addInxIval(&in.selectInp, c, 1);
    for (const auto& [c, text] : query.conditions) addInxVal(&in.sqlCondInp, c, text.c_str());
    if (!query.zone.empty()) addKeyVal(&in.condInput, "zone", query.zone.c_str());
    for (;;) {
        GenQueryOut* out = nullptr;
        int status = rcGenQuery(conn, &in, &out);
        if (result.pages == 0) result.status = status;
        if (status < 0) {
            freeRecord(out);
            break;
        }
        if (result.pages == 0) {
            result.totalRowCount = out->totalRowCount;
            for (int i = 0; i < out->attriCnt; ++i) result.reslens.push_back(out->sqlResult[i].reslen);
        }
        ++result.pages;
        for (int r = 0; r < out->rowCnt; ++r) {
            std::vector<std::string> row;
            for (int i = 0; i < out->attriCnt; ++i) {
                if (out->sqlResult[i].attriInx != query.selects[i])
                    row.push_back("<column out of order>");
                else
                    row.push_back(out->sqlResult[i].value + r * out->sqlResult[i].reslen);
            }
            result.rows.push_back(std::move(row));
        }
        in.continueInx = out->continueInx;
        freeRecord(out);
        if (in.continueInx <= 0) break;
    }
    clearKeyVal(&in.condInput);
    clearInxIval(&in.selectInp);
    clearInxVal(&in.sqlCondInp);
    return result;
}

// The values of one column (by position) of every row.
inline std::vector<std::string> column(const QueryResult& result, size_t index) {
    std::vector<std::string> values;
    // at throws if a row has no such column.
    for (const auto& row : result.rows) values.push_back(row.at(index));
    return values;
}

inline int makeCollection(ClientConn* conn, const std::string& path) {
    CollInpNew in{};
    std::snprintf(in.collName, sizeof in.collName, "%s", path.c_str());
    return apiCollCreate(conn, &in);
}

// Removes a collection, answering the progress replies; reports receives
// their records in order.
inline int removeCollection(ClientConn* conn, const std::string& path, bool force, bool recursive,
                            std::vector<CollOprStat>* reports = nullptr) {
    CollInpNew in{};
    std::snprintf(in.collName, sizeof in.collName, "%s", path.c_str());
    if (force) addKeyVal(&in.condInput, "forceFlag", "");
    if (recursive) addKeyVal(&in.condInput, "recursiveOpr", "");
    CollOprStat* stat = nullptr;
    int status = apiRmColl(conn, &in, &stat);
    // The server pauses at each progress reply until it gets the acknowledgement, so the answer
    // must be sent before the next reply is read. The loop ends with the first status that is not
    // a progress one.
    while (status == SYS_SVR_TO_CLI_COLL_STAT) {
        if (reports && stat) reports->push_back(*stat);
        freeRecord(stat);
        // Keeps the freeRecord after the loop from releasing the same record again if the send or
        // the read fails.
        stat = nullptr;
        // On a failed send the progress status itself is returned, which a caller expecting 0 sees
        // as a failure.
        if (sendRawInt32(conn->sock, SYS_CLI_TO_SVR_COLL_STAT_REPLY) < 0) break;
        status = branchReadAndProcApiReply(conn, 679, reinterpret_cast<void**>(&stat), nullptr);
    }
    freeRecord(stat);
    clearKeyVal(&in.condInput);
    return status;
}

inline int renamePath(ClientConn* conn, const std::string& from, const std::string& to, int oprType) {
    DataObjCopyInp in{};
    std::snprintf(in.src.objPath, sizeof in.src.objPath, "%s", from.c_str());
    std::snprintf(in.dest.objPath, sizeof in.dest.objPath, "%s", to.c_str());
    in.src.oprType = in.dest.oprType = oprType;
    return rcDataObjRename(conn, &in);
}

inline int statPath(ClientConn* conn, const std::string& path, KoltObjStat* out = nullptr) {
    DataObjInp in{};
    std::snprintf(in.objPath, sizeof in.objPath, "%s", path.c_str());
    KoltObjStat* stat = nullptr;
    int status = rcObjStat(conn, &in, &stat);
    // On failure out is left untouched.
    if (status >= 0 && stat && out) {
        *out = *stat;
        // The struct copy shares this pointer with the record freed below, so it is cleared rather
        // than left dangling.
        out->specColl = nullptr;
    }
    freeRecord(stat);
    return status;
}

inline int modifyMetadata(ClientConn* conn, const char* op, const char* kind, const std::string& path,
                          const std::string& attr, const std::string& value, const std::string& unit) {
    // The strings must live until the call returns, because the request only points into them.
    // Unused arguments point to empty strings, not null.
    std::string args[10] = {op, kind, path, attr, value, unit, "", "", "", ""};
    ModAVUMetadataInp in{};
    // Filling the slots by index relies on the struct holding its ten argument pointers in
    // sequence, starting at arg0.
    char** slots = &in.arg0;
    for (int i = 0; i < 10; ++i) slots[i] = args[i].data();
    return apiModAVUMetadata(conn, &in);
}

// The strings are taken by value because the request wants writable char pointers; the copies live
// until the call has returned.
inline int modifyAccess(ClientConn* conn, std::string level, std::string user, std::string path, bool recursive) {
    std::string zone;
    modAccessControlInp in{};
    in.recursiveFlag = recursive ? 1 : 0;
    in.accessLevel = level.data();
    in.userName = user.data();
    in.zone = zone.data();
    in.path = path.data();
    return apiModAccessControl(conn, &in);
}
