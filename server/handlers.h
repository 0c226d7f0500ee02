#pragma once

class Dispatcher;

// Login, query, collection, metadata, permission, account and miscellaneous
// handlers of this server (the data handlers register themselves separately).
void registerCoreHandlers(Dispatcher& dispatcher);
