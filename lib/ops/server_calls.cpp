/*
 * Tells whether a server's version text lists a given mark as a complete entry.
 */
#include "ops/server_calls.h"

#include <cstring>

bool serverAnnounces(const ClientConn* conn, const char* mark) {
    if (conn == nullptr || conn->serverVersion == nullptr) return false;
    const char* text = conn->serverVersion->apiVersion;
    const size_t len = std::strlen(mark);
    // A hit that goes on as a longer mark is passed over: AB in "ABC;AB" fails at the first hit
    // and matches at the second.
    for (const char* at = std::strstr(text, mark); at != nullptr; at = std::strstr(at + 1, mark))
        if (at[len] == '\0' || at[len] == ';') return true;
    return false;
}
