#pragma once

#include <cstdint>

#include "server/catalogue/catalogue.h"
#include "server/catalogue/catalogue_rows.h"

struct Identity;

// The objects, from a first id on, on which the identity holds a level by
// a permission row of its own or of one of its groups: the read check of
// accessCondition without the collection's part, for rows that come in
// rising order of id. It walks the permission rows in step with them, and
// seeks anew over a stretch of other objects' rows.
class HeldObjects {
public:
    HeldObjects(Db& db, const Identity& who, AccessLevel level, std::int64_t from);
    // Asked in rising (or equal) order of id.
    bool holds(std::int64_t id);

private:
    void seek(std::int64_t from);
    void advance();

    Statement rows_;
    bool have_ = false;
    std::int64_t current_ = 0;
};
