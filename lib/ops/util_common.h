#pragma once

// Pieces shared by the transfer, copy, replication and removal utilities.

#include <initializer_list>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "core/records.h"
#include "ops/paths.h"

struct ClientConn;

// Sets an option keyword whose value is a text of the option record. A
// missing text logs nullMessage and gives USER__NULL_INPUT_ERR.
int setOptionKeyword(KeyValPair* condInput, const char* keyWord, const char* text, const char* nullMessage);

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

// A source of unknown type is looked up on the server. A source that does
// not exist logs "<caller>: srcPath %s does not exist", is remembered in
// result as USER_INPUT_PATH_ERR and gives false.
bool lookUpSourceType(ClientConn* conn, const char* caller, koltPath& src, UtilStatus& result);

// Clears the keyword lists of a utility's request records when the scope
// ends, so that no way out of the utility leaks them.
class ScopedKeyVals {
public:
    explicit ScopedKeyVals(std::initializer_list<KeyValPair*> lists) : lists_(lists) {}
    ~ScopedKeyVals();
    ScopedKeyVals(const ScopedKeyVals&) = delete;
    ScopedKeyVals& operator=(const ScopedKeyVals&) = delete;

private:
    std::vector<KeyValPair*> lists_;
};
