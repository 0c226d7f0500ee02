/*
 * Fills one dispatcher by passing it to the register function of every handler group in turn. A
 * group whose function is not called in registerAllHandlers gets no handlers from here.
 */
#include "server/api/handler_table.h"

#include "server/api/account_handlers.h"
#include "server/api/auth_handlers.h"
#include "server/api/coll_handlers.h"
#include "server/api/data_handlers.h"
#include "server/api/meta_acl_handlers.h"
#include "server/api/query_handler.h"
#include "server/request/dispatch.h"
#include "server/zone/peer_auth.h"

void registerAllHandlers(Dispatcher& dispatcher) {
    registerAuthHandlers(dispatcher);
    registerPeerAuthHandlers(dispatcher);
    registerQueryHandler(dispatcher);
    registerCollectionHandlers(dispatcher);
    registerMetaAclHandlers(dispatcher);
    registerAccountHandlers(dispatcher);
    registerDataHandlers(dispatcher);
}
