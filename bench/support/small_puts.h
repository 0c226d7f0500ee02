#pragma once

#include <cstddef>
#include <string>

#include "core/conn.h"
#include "support/server_fixture.h"

// A local file of `bytes` bytes of one letter that the benchmark's puts send,
// made at the first call and named after the process; removeSampleFile
// deletes it at the end.
const std::string& sampleFile(const std::string& stem, std::size_t bytes, char fill);
void removeSampleFile(const std::string& stem, std::size_t bytes);

// A connection to the grid's server on port, logged in; throws when the
// login fails.
ClientConn* benchLogin(const TestGrid& grid, int port, const char* user, const char* password);

// Puts count copies of file named prefix-first, prefix-(first+1), ... into
// coll, replacing any of the same name when force is set. The first failed
// status, or 0.
int putNumbered(ClientConn* conn, const std::string& coll, const std::string& prefix, int first, int count,
                const std::string& file, bool force);
