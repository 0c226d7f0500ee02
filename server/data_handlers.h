#pragma once

class Dispatcher;

// Registers the data-transfer, replica, copy, unlink, special-collection and
// rule handlers. Called once by the Dispatcher constructor.
void registerDataHandlers(Dispatcher& dispatcher);
