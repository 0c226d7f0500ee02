/*
 * Resolves API numbers: to their row in the API table, and to their handler in a list searched
 * from the front, where adding a number again replaces its handler.
 */
#include "server/request/dispatch.h"

#include "core/api_table.h"

const ApiDef* findApiEntry(int apiNumber) {
    int row = apiTableLookup(apiNumber);
    return row < 0 ? nullptr : &apiTable[row];
}

void Dispatcher::add(int apiNumber, Handler handler) {
    for (auto& entry : handlers_) {
        if (entry.first == apiNumber) {
            entry.second = handler;
            return;
        }
    }
    handlers_.emplace_back(apiNumber, handler);
}

Handler Dispatcher::find(int apiNumber) const {
    for (const auto& entry : handlers_)
        if (entry.first == apiNumber) return entry.second;
    return nullptr;
}
