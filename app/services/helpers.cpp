/*
 * Builds the environment that utility calls need from a connection, and offers plain text
 * operations on paths and sizes. The path functions work on the characters alone and do not
 * contact the server, so they say nothing about whether a path exists.
 */
#include "services/helpers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/error_codes.h"
#include "core/pack.h"

void nimboWinMakeEnv(const ClientConn* conn, koltEnv* env) {
    *env = koltEnv{};
    const char* user = conn->clientUser.userName;
    const char* zone = conn->clientUser.koltZone;
    rstrcpy(env->nimboUserName, user, NAME_LEN);
    rstrcpy(env->nimboHost, conn->host, NAME_LEN);
    env->nimboPort = conn->portNum;
    // For user "ann" in zone "demo" this gives "/demo/home/ann"; a longer result is cut to the
    // buffer. It must precede the next line, which copies it as the current collection.
    snprintf(env->nimboHome, MAX_NAME_LEN, "/%s/home/%s", zone, user);
    rstrcpy(env->nimboCwd, env->nimboHome, MAX_NAME_LEN);
    rstrcpy(env->nimboDefResource, "..", NAME_LEN);
    rstrcpy(env->nimboZone, zone, NAME_LEN);
}

int makeEnvWithResource(const ClientConn* conn, const std::string& rescName, koltEnv* env) {
    nimboWinMakeEnv(conn, env);
    // Replaces the ".." that nimboWinMakeEnv has just stored, so the order of the two calls
    // matters.
    if (rstrcpy(env->nimboDefResource, rescName.c_str(), NAME_LEN) == nullptr) return USER_STRLEN_TOOLONG;
    return 0;
}

bool nimboWinPathInTrash(const std::string& path) {
    if (path.size() < 2) return false;
    // In "/zone/trash/a" the slashes found are at 5 and 11, so the level is the five characters
    // from 6, "trash". "/zone/trash" itself has no further slash and gives false.
    const size_t first = path.find('/', 1);
    if (first == std::string::npos) return false;
    const size_t second = path.find('/', first + 1);
    if (second == std::string::npos) return false;
    const std::string level = path.substr(first + 1, second - first - 1);
    return strcasecmp(level.c_str(), "trash") == 0;
}

bool nimboWinPathBelow(const std::string& path, const std::string& prefix) {
    // Equal texts give false, so a path does not count as below itself.
    if (prefix.size() >= path.size()) return false;
    return path.compare(0, prefix.size(), prefix) == 0;
}

void nimboWinGetLeafName(const std::string& path, std::string& leaf) {
    const size_t slash = path.rfind('/');
    // A path ending in a slash gives an empty leaf.
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

void nimboWinGetParentPath(const std::string& path, std::string& parent) {
    const size_t slash = path.rfind('/');
    // For a top-level path such as "/zone" the parent is empty, not "/".
    parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void nimboWinGetLocalLeafName(const std::string& localPath, std::string& leaf) {
    std::string path = localPath;
    for (char& ch : path)
        if (ch == '\\') ch = '/';
    nimboWinGetLeafName(path, leaf);
}

void nimboWinFormatSize(double bytes, std::string& text) {
    const double mb = bytes / 1048576.0;
    const double gb = mb / 1024.0;
    const double kb = bytes / 1024.0;
    char buf[64];
    // Truncation picks the largest unit with a whole part of at least 1. For 1572864 bytes gb
    // truncates to 0 and mb is 1.5, giving "1.50 MB".
    if (static_cast<long long>(gb) > 0)
        snprintf(buf, sizeof buf, "%.2f GB", gb);
    else if (static_cast<long long>(mb) > 0)
        snprintf(buf, sizeof buf, "%.2f MB", mb);
    else if (static_cast<long long>(kb) > 0)
        snprintf(buf, sizeof buf, "%.2f KB", kb);
    else
        snprintf(buf, sizeof buf, "%lld Bytes", static_cast<long long>(bytes));
    text = buf;
}
