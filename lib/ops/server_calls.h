#pragma once

#include "core/conn.h"

// True when the connection's server names the call of mark (BULK_CALLS_MARK,
// BULK_GET_MARK, ...) in the apiVersion of its version reply: the mark,
// followed by the next mark or the end.
bool serverAnnounces(const ClientConn* conn, const char* mark);
