#pragma once

#include <string>

struct ServerConfig;

// Prepares ROOT (absent or empty) for a server of a zone whose catalogue
// already exists in the PostgreSQL database config.catalogue: its zone and
// administrator come from the catalogue, key is the content of the zone's
// key file (the secret its servers share; it must open the administrator's
// sealed password). 0 or a negative status with a message in error; nothing
// is left in ROOT on failure.
int joinRoot(const ServerConfig& config, const std::string& key, std::string& error);
