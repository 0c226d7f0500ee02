#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

#include "session.h"

// When the command is chosen, its body becomes run(session, *options).
template <class Options, class Run>
void setBody(CLI::App* command, CommandBody& body, std::shared_ptr<Options> options, Run run) {
    command->callback([options, run, &body] { body = [options, run](Session& s) { return run(s, *options); }; });
}

// A sub-command of parent whose body is run(session, *options).
template <class Options, class Run>
CLI::App* addCommand(CLI::App& parent, CommandBody& body, const char* name, const char* help,
                     std::shared_ptr<Options> options, Run run) {
    CLI::App* command = parent.add_subcommand(name, help);
    setBody(command, body, options, run);
    return command;
}

// The --json flag of a listing command: output for scripts, in which any
// name (spaces, newlines) reads back exactly.
inline CLI::Option* addJsonFlag(CLI::App* command, bool& json) {
    return command->add_flag("--json", json, "print JSON (for scripts)");
}

// Each group registers its sub-commands; the one the user chose leaves its
// body in `body`, run by main once the connection is open.
void addBrowseCommands(CLI::App& app, CommandBody& body);
void addManageCommands(CLI::App& app, CommandBody& body);
void addTransferCommands(CLI::App& app, CommandBody& body);
void addMetadataCommands(CLI::App& app, CommandBody& body);
void addAccessCommands(CLI::App& app, CommandBody& body);
void addAccountCommands(CLI::App& app, CommandBody& body);
void addRuleCommands(CLI::App& app, CommandBody& body);

// A command that needs no connection (help, completion, man) leaves its
// body here instead.
using OfflineBody = std::function<int()>;
void addHelpCommands(CLI::App& app, OfflineBody& offline);
// Prints "nimbo: unknown command 'NAME'" with the list of commands and
// returns EXIT_USAGE.
int unknownCommand(const CLI::App& app, const std::string& name);
