#pragma once

class Session;
struct ApiRequest;
struct ApiReply;

// Many small data objects in one reply (BULK_GET_AN): the request's option
// "bulkEntries" holds an object path a line; the other options are those
// of a get. The reply's option "bulkEntries" holds a line for each of the
// request's, in its order: "SIZE MD5 PATH" when the object's bytes are in
// the reply's byte stream (each object's after the one before), else
// "STATUS - PATH" (the error stack says why), PATH as it was asked. The
// MD5 is the registered checksum, or that of the bytes sent when none is
// known. SYS_NOT_SUPPORTED for an object means it is to be fetched alone:
// it is larger than BULK_GET_FILE_MAX, on another host, or past the
// reply's BULK_GET_BATCH_BYTES.
int handleBulkGet(Session& session, const ApiRequest& request, ApiReply& reply);
