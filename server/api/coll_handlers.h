#pragma once

class Dispatcher;

// 633 stat, 681 collection create, 679 collection removal, 627 rename/move.
void registerCollectionHandlers(Dispatcher& dispatcher);
