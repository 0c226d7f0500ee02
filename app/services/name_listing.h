#pragma once

#include <string>
#include <vector>

#include "core/conn.h"

// The names a plain listing prints and nothing else: the last elements of a
// collection's sub-collections and the names of its data objects (one per
// object, however many replicas it has), read in pages as large as the
// server gives. A special collection (mounted, linked, structured file) is
// read with the collection reader instead.
int nimboWinGetChildNames(ClientConn* conn, const std::string& collPath, std::vector<std::string>& collNames,
                          std::vector<std::string>& dataNames);
