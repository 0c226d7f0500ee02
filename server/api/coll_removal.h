#pragma once

struct ApiReply;
struct ApiRequest;
class Session;

// 679: removes a collection into the client user's trash or, with
// "forceFlag" (and always below the trash), for good. While it works the
// client gets a 99999996 reply with CollOprStat after at most every 100
// objects (collections and data objects) and answers each with its 4-byte
// acknowledgement. No catalogue transaction stays open while the server
// waits for the client.
int removeCollectionRequest(Session& session, const ApiRequest& request, ApiReply& reply);
