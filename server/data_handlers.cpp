#include "server/data_handlers.h"

#include "server/dispatch.h"

// Placeholder until the data-transfer handlers land; engineer f owns and
// replaces this file.
void registerDataHandlers(Dispatcher&) {}
