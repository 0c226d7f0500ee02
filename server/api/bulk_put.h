#pragma once

class Session;
struct ApiRequest;
struct ApiReply;

// Many small data objects in one request (BULK_PUT_AN): the request's option
// "bulkEntries" holds a line per object, "SIZE MODE MD5 PATH" (MD5 "-" when
// the client sends none), and the byte stream their bytes one after the
// other; the other options are those of a put. The objects are written,
// made durable with one flush of each vault, and registered in a
// transaction for each few collections (one for a batch of one folder),
// which locks those collections. The reply's option list names each object that was not
// stored by its line number (from 0) with its status (the error stack says
// why); the others are stored.
int handleBulkPut(Session& session, const ApiRequest& request, ApiReply& reply);
