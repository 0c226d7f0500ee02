/*
 * Provides a registration function that leaves the dispatcher as it was.
 */
#include "server/handlers.h"

#include "server/dispatch.h"

void registerCoreHandlers(Dispatcher& dispatcher) {}
