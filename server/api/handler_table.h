#pragma once

class Dispatcher;

// Fills an empty dispatcher with every handler of this server: login, zone
// logins, query, collection, metadata, permission, account, data-transfer,
// replica, copy, unlink, special-collection and rule handlers.
void registerAllHandlers(Dispatcher& dispatcher);
