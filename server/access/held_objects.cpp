/*
 * Merges the permission rows, sorted by object_id, with ids that a caller asks about in rising
 * order. The constructor prepares the query and places the cursor; holds then only moves it
 * forward, so an id below the current row gives false without a search.
 */
#include "server/access/held_objects.h"

#include <string>

#include "server/access/access.h"
#include "server/access/identity.h"

namespace {

// Rows of other objects stepped over before a seek to the id asked about
// is cheaper.
constexpr int kStepsBeforeSeek = 8;

}  // namespace

HeldObjects::HeldObjects(Db& db, const Identity& who, AccessLevel level, std::int64_t from)
    : rows_(db.prepare("SELECT object_id FROM access WHERE object_id >= ? AND +user_id IN (" + principalList(who) +
                       ") AND access_level >= " + std::to_string(static_cast<int>(level)) + " ORDER BY object_id")) {
    seek(from);
}

bool HeldObjects::holds(std::int64_t id) {
    // Two principals holding one object give two rows with the same id, and each counts as a step.
    // After eight steps one seek lands on the first row at or past id, which ends the loop.
    for (int steps = 0; have_ && current_ < id; ++steps) {
        if (steps == kStepsBeforeSeek)
            seek(id);
        else
            advance();
    }
    return have_ && current_ == id;
}

void HeldObjects::seek(std::int64_t from) {
    rows_.reset();
    rows_.bind(1, from);
    advance();
}

void HeldObjects::advance() {
    have_ = rows_.step();
    if (have_) current_ = rows_.int64(0);
}
