#pragma once

#include <string>
#include <vector>

#include "server/catalogue/catalogue_rows.h"
#include "server/vault/vault.h"

class Db;
class Session;
struct KeyValPair;
struct ServerConfig;

// The storage resource a new replica goes to: a plain resource, or a member
// of the resource group that was asked for.
struct StorageChoice {
    ResourceRow resource;
    std::string group;  // "" unless chosen through a resource group
};

// Resolves a resource or resource group name ("" = the server's default).
// For a group, the first member not in `exclude` is taken.
int chooseStorage(Db& db, const ServerConfig& config, const std::string& name, StorageChoice& out,
                  const std::vector<std::string>& exclude = {});

// The resource of new content for a path: the one "destRescName" names, else
// the replaced replica's ("replNum", or the good one), else "defRescName",
// else the server's default.
int storageForContent(Session& session, const KeyValPair& options, const std::vector<ReplicaRow>& replicas,
                      StorageChoice& storage);

Vault vaultOf(const ResourceRow& resource);
// Whether this server holds the resource's vault: its host is the server's.
// A server never reads or writes the vault of a resource of another host.
bool holdsResource(const ServerConfig& config, const ResourceRow& resource);
