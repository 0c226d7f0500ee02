#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/pack.h"
#include "core/record_free.h"

class Session;

// One API request as the dispatcher hands it to a handler. The input record
// has been unpacked with the connection's protocol from the instruction the
// API table names for this number; it is owned by the dispatcher and freed
// after the handler returns.
struct ApiRequest {
    int apiNumber = 0;
    const char* inInstruction = nullptr;  // e.g. "DataObjInp_PI"; null when the API has no input
    void* inRecord = nullptr;             // cast to the record type of inInstruction
    BytesBuf inBytes{0, nullptr};         // request byte stream (dispatcher-owned); buf null when absent
};

// What the dispatcher sends back once the handler returns: one
// "KOLT_API_REPLY" with intInfo = the handler's status, the output record
// packed with outInstruction (taken from the API table), the error stack and
// the byte stream.
struct ApiReply {
    using RecordOwner = std::unique_ptr<void, std::function<void(void*)>>;
    RecordOwner outRecord{nullptr, [](void*) {}};
    BytesBuf outBytes{0, nullptr};    // malloc'ed; freed by the dispatcher after sending
    std::vector<std::string> errors;  // sent as the reply's error stack (status = reply status)
    bool alreadySent = false;         // the handler answered on the socket itself (Session::sendReply)

    // Hands a heap record to the reply; freeRecord is the record's free routine.
    template <class T>
    void setOutput(T* record, void (*freeRecordFn)(T*)) {
        outRecord = RecordOwner(record, [freeRecordFn](void* p) { freeRecordFn(static_cast<T*>(p)); });
    }
    // A heap record freed by its record free routine.
    template <class T>
    void setOutput(T* record) {
        outRecord = RecordOwner(record, [](void* p) { freeRecord(static_cast<T*>(p)); });
    }
    // For a record that a plain free() releases (no pointer members).
    template <class T>
    void setPlainOutput(T* record) {
        outRecord = RecordOwner(record, [](void* p) { ::free(p); });
    }
    void addError(const std::string& text) { errors.push_back(text); }
};

// A handler returns the reply status (>= 0 success, negative status code).
// Handlers may throw CatalogueError (catalogue.h); the dispatcher answers with
// its status. Multi-message flows (progress replies, acknowledgements) use the
// Session's sendReply, readInt and readMessage.
using Handler = int (*)(Session& session, const ApiRequest& request, ApiReply& reply);

struct ApiDef;  // core/api_table.h: input/output instructions of an API number

// The API table row of a number, or null for a number outside the table.
const ApiDef* findApiEntry(int apiNumber);

// The handlers by API number. It starts empty; registerAllHandlers
// (handler_table.h) fills it with this server's.
class Dispatcher {
public:
    void add(int apiNumber, Handler handler);
    // The handler of a number; null when none is registered (the reply is then
    // SYS_NOT_SUPPORTED for a number of the table, SYS_UNMATCHED_API_NUM otherwise).
    Handler find(int apiNumber) const;

private:
    std::vector<std::pair<int, Handler>> handlers_;
};
