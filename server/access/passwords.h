#pragma once

#include <cstdint>
#include <string>

class Db;
class SecretStore;
struct ServerConfig;

// The passwords of the zone's users, sealed by the server's secret store in
// the users table.

// Passwords: 1..50 characters, no control characters.
bool isValidPassword(const std::string& password);

// Seals password for the user row userId (name#zone) and stores it.
void storePassword(Db& db, const SecretStore& store, std::int64_t userId, const std::string& name,
                   const std::string& zone, const std::string& password);

// Gives a user of the zone a new password: 0, or a status with a message in
// error; nothing changes when it fails.
int setUserPassword(Db& db, const SecretStore& store, const ServerConfig& config, const std::string& name,
                    const std::string& password, std::string& error);

// The stored password of a user of the zone (CAT_INVALID_USER when unknown).
int userPassword(Db& db, const SecretStore& store, const ServerConfig& config, const std::string& name,
                 std::string& password);
