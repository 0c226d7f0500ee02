/*
 * Builds the Identity of a login: proxy supplies only its names, while the id, type and groups
 * that decide rights come from client.
 */
#include "server/access/identity.h"

#include "server/catalogue/catalogue_rows.h"

Identity identityOf(Db& db, const UserRow& proxy, const UserRow& client) {
    Identity who;
    who.proxyUser = proxy.name;
    who.proxyZone = proxy.zone;
    who.clientUser = client.name;
    who.clientZone = client.zone;
    who.userId = client.id;
    who.userType = client.type;
    who.principalIds = principalIdsOf(db, client.id);
    return who;
}
