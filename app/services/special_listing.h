#pragma once

#include <string>
#include <vector>

#include "services/model.h"

struct ClientConn;

// The entries of a mounted, linked or structured-file collection, which the
// catalogue query of a listing does not see: read with the collection
// reader (the special-collection query, API 645, inside). Either output may
// be null. 0 with the entries; CAT_NO_ROWS_FOUND, outputs untouched, when
// the path is no special collection (or cannot be opened); or the error of
// reading it.
int nimboWinReadSpecialCollection(ClientConn* conn, const std::string& collPath, std::vector<nimboWinCollection>* colls,
                                  std::vector<nimboWinDataobj>* objs);
