/*
 * Runs the registration groups one after another on the same dispatcher. The data group wraps the
 * handler it finds under 633, so the group that supplies that handler has to come before it.
 */
#include "server/handler_table.h"

#include "server/account_handlers.h"
#include "server/auth_handlers.h"
#include "server/coll_handlers.h"
#include "server/data_handlers.h"
#include "server/dispatch.h"
#include "server/meta_acl_handlers.h"
#include "server/peer_auth.h"
#include "server/query_handler.h"

void registerAllHandlers(Dispatcher& dispatcher) {
    registerAuthHandlers(dispatcher);
    registerPeerAuthHandlers(dispatcher);
    registerQueryHandler(dispatcher);
    registerCollectionHandlers(dispatcher);
    registerMetaAclHandlers(dispatcher);
    registerAccountHandlers(dispatcher);
    registerDataHandlers(dispatcher);
}
