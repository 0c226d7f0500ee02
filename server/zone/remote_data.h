#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/base/byte_source.h"
#include "server/base/zone_keywords.h"

class Dispatcher;
class Session;
struct ApiReply;
struct ApiRequest;
struct DataObjCopyInp;
struct DataObjInp;
struct OpenObject;
struct ReadSource;
struct ResourceRow;
struct StorageChoice;

// Data requests whose resource lives on another host of the zone are served
// by a server of that host: this server passes the request on over a peer
// link (peer_link.h) and relays the reply. A transfer the client moves in
// blocks keeps a local descriptor whose blocks and completion are relayed
// the same way; on the portal road the reply names the other host's portal,
// so the client's stream goes straight there. A link that breaks fails the
// request with SYS_RESC_IS_DOWN.

int forwardPut(Session& session, const ApiRequest& request, const DataObjInp& inp, const StorageChoice& storage,
               ApiReply& reply);
int forwardGet(Session& session, const DataObjInp& inp, const ReadSource& src, ApiReply& reply);
// A block, a read and the completion of a forwarded transfer.
int relayWrite(Session& session, const OpenObject& object, const ApiRequest& request, ApiReply& reply);
int relayRead(Session& session, const OpenObject& object, int len, ApiReply& reply);
int relayComplete(Session& session, const OpenObject& object, int value, ApiReply& reply);

// A new or refreshed replica of path on a resource of another host, copied
// from replica sourceReplNum by that host's server; moved grows by its bytes.
int forwardReplica(Session& session, const std::string& path, int sourceReplNum, const StorageChoice& target,
                   std::int64_t& moved, ApiReply& reply);
// A copy whose destination resource is on another host, made by that
// host's server.
int forwardCopy(Session& session, const DataObjCopyInp& inp, const StorageChoice& storage, std::int64_t& moved,
                ApiReply& reply);

// Reads replica replNum (of size bytes) of path from the server of host.
int openRemoteReplica(Session& session, const std::string& host, const std::string& path, int replNum,
                      std::int64_t size, std::unique_ptr<ByteSource>& source, std::string& error);

// Asks the server of the resource's host to remove a vault file no
// catalogue row names any more; a host that is down keeps the file until
// its server's start-up scrub.
void removeRemoteVaultFile(Session& session, const ResourceRow& resource, const std::string& physicalPath);
void registerZoneFileHandlers(Dispatcher& dispatcher);
