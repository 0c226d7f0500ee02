#pragma once

#include <CLI/CLI.hpp>

#include "session.h"

// Each group registers its sub-commands; the one the user chose leaves its
// body in `body`, run by main once the connection is open.
void addBrowseCommands(CLI::App& app, CommandBody& body);
void addManageCommands(CLI::App& app, CommandBody& body);
void addTransferCommands(CLI::App& app, CommandBody& body);
void addMetadataCommands(CLI::App& app, CommandBody& body);
void addAccessCommands(CLI::App& app, CommandBody& body);
void addAccountCommands(CLI::App& app, CommandBody& body);
void addRuleCommands(CLI::App& app, CommandBody& body);
