#pragma once

#include <string>
#include <vector>

class Db;
class SecretStore;
struct ServerConfig;

// Administration of one ROOT, shared by the `init`/`admin` commands and the
// account requests. Every operation returns 0 or a negative status with a
// message in error, and changes nothing when it fails.

// Creates ROOT (absent or empty) with its configuration, key file, catalogue,
// vault, zone collections, resource and administrator.
int initRoot(const ServerConfig& config, const std::string& adminPassword, std::string& error);

// Checks a user, group or resource name: 1..63 characters, no '/', '#',
// quotes, blanks or control characters.
bool isValidName(const std::string& name);

int makeUser(Db& db, const SecretStore& store, const ServerConfig& config, const std::string& name,
             const std::string& type, const std::string& password, std::string& error);
int makeGroup(Db& db, const ServerConfig& config, const std::string& group, std::string& error);
int addToGroup(Db& db, const ServerConfig& config, const std::string& group, const std::string& user,
               std::string& error);
int makeResource(Db& db, const ServerConfig& config, const std::string& name, const std::string& vaultDir,
                 const std::string& host, std::string& error);
int makeResourceGroup(Db& db, const std::string& group, const std::vector<std::string>& members, std::string& error);
// Special collections: a mounted directory or a link to another collection.
int makeMount(Db& db, const ServerConfig& config, const std::string& collection, const std::string& directory,
              std::string& error);
int makeLink(Db& db, const ServerConfig& config, const std::string& collection, const std::string& target,
             std::string& error);
