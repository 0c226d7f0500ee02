#pragma once

#include <CLI/CLI.hpp>

#include <string>

// Texts generated from the command table, so that they never disagree with
// what the parser accepts.

// A bash completion script: after each command path ("nimbo meta add"), its
// sub-commands and options; other words complete as file names.
std::string bashCompletion(const CLI::App& app);

// A short man page (roff) with every command, its arguments and options.
std::string manPage(const CLI::App& app, const std::string& version);

// The names of the commands, joined by ", ".
std::string commandNames(const CLI::App& app);
