#pragma once

#include <CLI/CLI.hpp>

#include <memory>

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

// Each group registers its sub-commands; the one the user chose leaves its
// body in `body`, run by main once the connection is open.
void addBrowseCommands(CLI::App& app, CommandBody& body);
void addManageCommands(CLI::App& app, CommandBody& body);
void addTransferCommands(CLI::App& app, CommandBody& body);
void addMetadataCommands(CLI::App& app, CommandBody& body);
void addAccessCommands(CLI::App& app, CommandBody& body);
void addAccountCommands(CLI::App& app, CommandBody& body);
void addRuleCommands(CLI::App& app, CommandBody& body);
