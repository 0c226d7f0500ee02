#pragma once

#include <cstdint>
#include <string>

class Db;
struct Identity;
struct ServerConfig;

// A collection or data object named by a request path, as the identity may
// see it.
struct ObjectRef {
    bool isCollection = false;
    std::int64_t id = 0;
    std::string path;
};

// 0 with the object; USER_INPUT_PATH_ERR for a bad path; CAT_UNKNOWN_FILE when
// it does not exist or is invisible to the identity. kind: 'c' collection
// only, 'd' data object only, 0 either.
int resolveObject(Db& db, const ServerConfig& config, const Identity& who, const std::string& rawPath, char kind,
                  ObjectRef& out);
