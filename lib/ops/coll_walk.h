#pragma once

// The collection walk shared by the download, copy and replication
// utilities: one level at a time, each entry handed to the utility's steps.

#include <functional>
#include <memory>
#include <string>

#include "core/records.h"
#include "ops/coll_reader.h"
#include "ops/util_common.h"

struct ClientConn;

// One open level of a collection walk. Walks recurse once per level, so the
// large records live on the heap: a deep tree must not exhaust the stack.
struct CollWalkLevel {
    CollHandle handle{};
    CollEnt entry{};
    ~CollWalkLevel() { releaseCollHandle(&handle); }
};

// What a utility does with the entries of one level.
struct CollWalkSteps {
    const char* caller = "";  // the utility named in log lines
    // Handles a data object; its status is noted in the level's result.
    std::function<int(const CollEnt&)> dataObj = nullptr;
    // Handles a sub-collection. Failures the walk goes on after are noted in
    // the level's result; a status below zero ends the whole walk with it.
    std::function<int(const CollEnt&, UtilStatus&)> subColl = nullptr;
    // Optional: true for an opened level whose entries are to be left alone.
    std::function<bool(const CollHandle&)> skipLevel = nullptr;
    // Whether "object of a special collection missing" as the last status
    // counts as success.
    bool acceptSpecCollMissing = false;
};

// Walks one level of coll. A level not visited for the first time logs
// "<caller>: %s was walked already, skipped" and gives 0; one that cannot be
// opened logs "<caller>: rclOpenCollection of %s error. status = %d" and
// gives the status. Otherwise the result of the level's statuses.
int walkCollLevel(ClientConn* conn, const std::string& coll, bool firstVisit, const CollWalkSteps& steps);

// The last element of a sub-collection's name. A name that cannot be split
// logs "<caller>:: splitPathByKey for %s error, status = %d" and gives the
// status.
int subCollName(const char* caller, const char* collName, std::string& child);

// The local folder of a sub-collection met by a download below targDir,
// made with its missing parents: 1 with its path in childDir; 0 when it is
// skipped and noted in result (a name that cannot be a local folder, or a
// folder that cannot be made); or the negative status that ends the walk.
int makeLocalSubDir(const char* caller, const char* collName, const std::string& targDir, std::string& childDir,
                    UtilStatus& result);

// For the time of a sub-collection walk, the request record carries the
// special collection of that sub-collection's entry (none for an ordinary
// one); the previous one is put back afterwards. A null record is left be.
class ScopedSpecColl {
public:
    ScopedSpecColl(DataObjInp* dataObjInp, const SpecColl& entrySpecColl);
    ~ScopedSpecColl();
    ScopedSpecColl(const ScopedSpecColl&) = delete;
    ScopedSpecColl& operator=(const ScopedSpecColl&) = delete;

private:
    DataObjInp* dataObjInp_;
    SpecColl* saved_;
    std::unique_ptr<SpecColl> specColl_;
};
