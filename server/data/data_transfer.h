#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/inline_transfer.h"
#include "core/opr_types.h"
#include "server/data/content_registration.h"
#include "server/data/portal.h"
#include "server/vault/vault.h"

class Session;
struct RemoteTransfer;

inline constexpr int FIRST_L1_DESC = 3;
inline constexpr int MAX_OPEN_OBJECTS = 16;
inline constexpr std::int64_t INLINE_GET_LIMIT = MAX_INLINE_TRANSFER_SIZE - 1;
inline constexpr std::int64_t PORTAL_THRESHOLD = MAX_INLINE_TRANSFER_SIZE;
inline constexpr int MAX_READ_LEN = 32 * 1024 * 1024;
inline constexpr int PORTAL_ACCEPT_TIMEOUT_MS = 30000;

// A data object opened by a put or get that the client moves in blocks
// (675/676) or over a portal, until its 626.
struct OpenObject {
    bool isPut = false;
    // put: new content waiting for a successful 626
    NewContent content;
    bool registerChecksum = false;  // "regChksum" or "verifyChksum" asked for the MD5
    std::string verifyChksum, regChksum;
    VaultWriter writer;
    std::int64_t expectedSize = 0;
    // get
    int fd = -1;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    bool blockRoad = false;  // moved in blocks even where the portal road would be taken
    // portal road
    std::unique_ptr<Portal> portal;
    std::thread worker;
    int workerStatus = 0;
    // Forwarded: the transfer runs on the server of another host; blocks
    // and the completion are relayed there (remote_data.h).
    std::shared_ptr<RemoteTransfer> remote;

    OpenObject() = default;
    OpenObject(const OpenObject&) = delete;
    OpenObject& operator=(const OpenObject&) = delete;
    ~OpenObject();
    // Waits for the portal worker (after cancelling it unless finishing).
    int finishPortal(bool cancel);
};

// The open objects of one connection; whatever is left when the connection
// ends is abandoned: partial puts vanish, nothing is registered.
class DescriptorTable {
public:
    int add(std::unique_ptr<OpenObject> object);  // the new l1descInx or SYS_OUT_OF_FILE_DESC
    OpenObject* find(int l1descInx);
    std::unique_ptr<OpenObject> take(int l1descInx);
    int lastOpened() const { return last_; }
    bool empty() const { return open_.empty(); }
    // How many of the open objects move on a portal of their own.
    int portalCount() const;

private:
    std::map<int, std::unique_ptr<OpenObject>> open_;
    int last_ = -1;
};

DescriptorTable& descriptorsOf(Session& session);

// Gives an opened object its descriptor, on the portal road when the server
// setting asks for it at this size, and fills the reply. The descriptor or a
// status.
int openTransfer(Session& session, std::unique_ptr<OpenObject> object, std::int64_t size, struct PortalOprOut& out);

// Finishes a put whose bytes are all in object.writer: size and checksum
// checks, vault commit, catalogue registration. unused as registerContent
// gives it: the caller removes those files.
int finishPut(Session& session, OpenObject& object, std::vector<ReplicaRow>& unused, std::string& error);
