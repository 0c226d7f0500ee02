#pragma once

// Pieces shared by the transfer, copy, replication and removal utilities.

#include <memory>
#include <string>

#include "core/records.h"
#include "ops/coll_reader.h"

struct ClientConn;

// Sets an option keyword whose value is a text of the option record. A
// missing text logs nullMessage and gives USER__NULL_INPUT_ERR.
int setOptionKeyword(KeyValPair* condInput, const char* keyWord, const char* text, const char* nullMessage);

// parent + "/" + name, without doubling the slash of the root "/".
std::string joinPath(const std::string& parent, const std::string& name);

// Creates every missing level of destDir below startDir with the given mode.
// An existing directory counts as done; a failure is logged and returned
// (UNIX_FILE_MKDIR_ERR minus the system error number).
int mkdirR(const char* startDir, const char* destDir, int mode);

// The same on the server: levels below startColl that are not collections
// are created with mkColl.
int mkCollR(ClientConn* conn, const char* startColl, const char* destColl);

// Status bookkeeping of a multi-item operation: every item's status is
// noted; failures are remembered, the last one wins.
class UtilStatus {
public:
    // Notes the status of one item and returns it; a failure is remembered.
    int note(int status);
    // Notes a status that ends a listing (for example "no more rows"): it
    // becomes the last status but is not remembered as a failure.
    void setLast(int status) { lastStatus_ = status; }
    // Remembers a failure that belongs to no single item's status.
    void remember(int failure) { savedStatus_ = failure; }
    int last() const { return lastStatus_; }
    int savedFailure() const { return savedStatus_; }

    // The last remembered failure; else 0 when the last status says "no
    // rows" (or, when accepted, "object of a special collection missing");
    // else the last status.
    int result(bool acceptSpecCollMissing = false) const;

private:
    int savedStatus_ = 0;
    int lastStatus_ = 0;
};

// One open level of a collection walk. Walks recurse once per level, so the
// large records live on the heap: a deep tree must not exhaust the stack.
struct CollWalkLevel {
    CollHandle handle{};
    CollEnt entry{};
    ~CollWalkLevel() { releaseCollHandle(&handle); }
};

// The last element of a sub-collection's name. A name that cannot be split
// logs "<caller>:: splitPathByKey for %s error, status = %d" and gives the
// status.
int subCollName(const char* caller, const char* collName, std::string& child);

// For the time of a sub-collection walk, the request record carries the
// special collection of that sub-collection's entry (none for an ordinary
// one); the previous one is put back afterwards.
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
