#pragma once

class Dispatcher;

// Registers the data-transfer, replica, copy, unlink, special-collection and
// rule handlers (part of registerAllHandlers).
void registerDataHandlers(Dispatcher& dispatcher);
