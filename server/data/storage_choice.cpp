/*
 * Picks the resource that new content is stored on. storageForContent() ranks what the request and
 * the existing replicas suggest, and chooseStorage() turns a single name into a resource, directly
 * or through a group.
 */
#include "server/data/storage_choice.h"

#include <algorithm>

#include "core/error_codes.h"
#include "core/keywords.h"
#include "server/access/identity.h"
#include "server/base/config.h"
#include "server/base/zone_keywords.h"
#include "server/catalogue/catalogue.h"
#include "server/data/request_options.h"
#include "server/request/session.h"

int chooseStorage(Db& db, const ServerConfig& config, const std::string& name, StorageChoice& out,
                  const std::vector<std::string>& exclude) {
    std::string wanted = name.empty() ? config.defaultResource : name;
    // A resource wins over a group of the same name. It is taken even when listed in exclude,
    // which applies to group members only.
    if (auto resource = findResource(db, wanted)) {
        out = {*resource, ""};
        return 0;
    }
    if (!resourceGroupExists(db, wanted)) return SYS_RESC_DOES_NOT_EXIST;
    for (const auto& member : resourceGroupMembers(db, wanted)) {
        if (std::find(exclude.begin(), exclude.end(), member) != exclude.end()) continue;
        if (auto resource = findResource(db, member)) {
            out = {*resource, wanted};
            return 0;
        }
    }
    // With members a and b and a excluded, b is taken; with both excluded, the status says that
    // the copies are already there.
    return exclude.empty() ? SYS_RESC_DOES_NOT_EXIST : SYS_COPY_ALREADY_IN_RESC;
}

int storageForContent(Session& session, const KeyValPair& options, const std::vector<ReplicaRow>& replicas,
                      StorageChoice& storage) {
    Db& db = session.catalogue().db();
    std::string wanted = keywordValue(options, DEST_RESC_NAME_KW);
    if (wanted.empty() && !replicas.empty()) {
        std::string replNum = keywordValue(options, REPL_NUM_KW);
        // The first row stands in when no replica is good or none has the requested number.
        const ReplicaRow* chosen = &replicas.front();
        for (const auto& r : replicas) {
            if (replNum.empty() ? r.replStatus > 0 : std::to_string(r.replNum) == replNum) {
                chosen = &r;
                break;
            }
        }
        // If that replica's resource no longer exists, the choice goes on to the defaults below.
        if (auto resource = findResource(db, chosen->rescName)) {
            storage = {*resource, chosen->rescGroup};
            return 0;
        }
    }
    // A resource named explicitly gets no fallback: its failure is returned to the client.
    if (!wanted.empty()) {
        int status = chooseStorage(db, session.config(), wanted, storage);
        std::string group = keywordValue(options, ZONE_RESC_GROUP_KW);
        // The group given in the options counts only from another server of the zone; for other
        // clients it is ignored.
        if (status == 0 && session.identity().zoneServer && !group.empty()) storage.group = group;
        return status;
    }
    // A stale remembered default of the client falls back to the server's.
    std::string preferred = keywordValue(options, DEF_RESC_NAME_KW);
    if (!preferred.empty() && chooseStorage(db, session.config(), preferred, storage) == 0) return 0;
    return chooseStorage(db, session.config(), "", storage);
}

Vault vaultOf(const ResourceRow& resource) { return Vault(resource.vaultPath); }

// The names are compared exactly, so a resource's location must be spelled just as the configured
// host is.
bool holdsResource(const ServerConfig& config, const ResourceRow& resource) { return resource.location == config.host; }
