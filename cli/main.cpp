/*
 * Turns the command line into one action and runs it. The command groups register with the parser,
 * and parsing runs the chosen command's callback, which only stores the work in a body. An offline
 * body runs at once; any other waits until the session is open. The order is therefore fixed:
 * register, check the command word, parse, open, run.
 */
#include <cstring>
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "progress_bar.h"
#include "report.h"
#include "services/transfer.h"
#include "session.h"
#include "terminal_text.h"

namespace {

bool isConnectionOption(const char* arg) {
    for (const char* name : {"--host", "--port", "--user", "--zone"})
        if (std::strcmp(arg, name) == 0) return true;
    return false;
}

// The first word that is neither an option nor an option's value, or null.
const char* commandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // In "--port 5 ls" the 5 is skipped with its option; "--port=5" is a single word, passed
        // over because of its dash.
        if (isConnectionOption(argv[i]))
            ++i;
        else if (argv[i][0] != '-')
            return argv[i];
    }
    return nullptr;
}

bool isCommand(const CLI::App& app, const std::string& name) {
    return !app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == name; }).empty();
}

}  // namespace

// Errors are caught and reported where they arise; what could still escape is a
// failed allocation, which ends the program either way.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    escapeControlsOnTerminals();
    CLI::App app{"nimbo: command-line client of a Nimbo data grid"};
    app.require_subcommand(1);
    app.footer(
        "Connection settings not given come from the environment file (nimboEnvFile, else ~/.nimbo/.nimboEnv).\n"
        "The password comes from NIMBO_PASSWORD, else ~/.nimbo/.nimboA, else the terminal.\n"
        "Exit status: 0 success, 1 failed operation, 2 usage error.");
    // A sub-command does not hand unknown options up to the main parser, so connection options go
    // before the command.
    app.fallthrough(false);
    ConnectionOptions options;
    app.add_option("--host", options.host, "server host, or servers of the zone to try in turn: HOST[:PORT],...");
    app.add_option("--port", options.port, "server port")->check(CLI::Range(1, 65535));
    app.add_option("--user", options.user, "user name");
    app.add_option("--zone", options.zone, "zone name");
    app.set_version_flag("--version", std::string("nimbo ") + NIMBO_VERSION);

    // setBody() captures this by reference, so it must outlive the parse.
    CommandBody body;
    addBrowseCommands(app, body);
    addManageCommands(app, body);
    addTransferCommands(app, body);
    addMetadataCommands(app, body);
    addAccessCommands(app, body);
    addAccountCommands(app, body);
    addRuleCommands(app, body);
    OfflineBody offline;
    addHelpCommands(app, offline);

    // Checked before parsing, so that a mistyped command gets its own message. With options only,
    // such as --version, there is no word and the parser decides.
    if (const char* command = commandWord(argc, argv); command != nullptr && !isCommand(app, command))
        return unknownCommand(app, command);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int helpStatus = app.exit(e);  // prints the help or the error
        // Help and version requests also arrive as exceptions, with code 0; the parser's other
        // codes all become EXIT_USAGE.
        return e.get_exit_code() == 0 ? helpStatus : EXIT_USAGE;
    }
    if (offline) return offline();
    if (!body) return usageError("no command given");
    nimboWinSetSkippedEntryReport(printSkippedEntry);
    nimboWinSetUnverifiedReport(printUnverified);
    nimboWinRemoveDownloadsOnSignals();

    Session session;
    const int status = session.open(options);
    if (status != EXIT_OK) return status;
    return body(session);
}
