#pragma once

class Dispatcher;

// 702 general query.
void registerQueryHandler(Dispatcher& dispatcher);
