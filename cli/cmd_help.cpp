// help, completion and man: texts from the command table, without a
// connection.

#include <iostream>
#include <memory>

#include "command_docs.h"
#include "commands.h"
#include "report.h"

namespace {

// The command a path of names leads to, or null.
const CLI::App* findCommand(const CLI::App& app, const std::vector<std::string>& names) {
    // Starting at the program itself means that an empty list of names returns the top command,
    // which is how a plain "help" shows the general text.
    const CLI::App* command = &app;
    for (const std::string& name : names) {
        // Looks one level down per name: for "meta add" it finds meta in the program, then add
        // inside meta. With a filter, get_subcommands searches the registered commands, not just
        // those on the command line.
        const auto found = command->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == name; });
        if (found.empty()) return nullptr;
        command = found.front();
    }
    return command;
}

}  // namespace

// Writes to standard error, so standard output stays empty for a pipe, and returns the exit status
// for the caller to pass on.
int unknownCommand(const CLI::App& app, const std::string& name) {
    std::cerr << "nimbo: unknown command '" << name << "'\ncommands: " << commandNames(app)
              << "\nRun 'nimbo help COMMAND' for more information.\n";
    return EXIT_USAGE;
}

void addHelpCommands(CLI::App& app, OfflineBody& offline) {
    auto names = std::make_shared<std::vector<std::string>>();
    auto* help = app.add_subcommand("help", "the help of nimbo or of one command");
    help->add_option("COMMAND", *names, "a command (and sub-command), such as ls or meta add");
    help->callback([&app, names, &offline] {
        offline = [&app, names] {
            const CLI::App* command = findCommand(app, *names);
            if (command == nullptr) return unknownCommand(app, names->empty() ? "" : names->back());
            // The formatter itself: App::help would hand on to the command
            // parsed, which is help.
            std::string usageName = "nimbo";
            for (const std::string& name : *names) usageName += " " + name;
            std::cout << command->get_formatter()->make_help(command, usageName, CLI::AppFormatMode::Normal);
            return EXIT_OK;
        };
    });

    // The option writes into *shell while the command line is parsed, after
    // this returns: the callback keeps it alive as long as the command.
    auto shell = std::make_shared<std::string>();
    auto* completion = app.add_subcommand("completion", "print a shell completion script (source it from ~/.bashrc)");
    completion->add_option("SHELL", *shell, "the shell")->required()->check(CLI::IsMember({"bash"}));
    completion->callback([&app, shell, &offline] {
        offline = [&app] {
            std::cout << bashCompletion(app);
            return EXIT_OK;
        };
    });

    auto* man = app.add_subcommand("man", "print the manual page (nimbo man | man -l -)");
    man->callback([&app, &offline] {
        offline = [&app] {
            std::cout << manPage(app, NIMBO_VERSION);
            return EXIT_OK;
        };
    });
}
