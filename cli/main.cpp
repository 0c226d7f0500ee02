#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "report.h"
#include "session.h"

int main(int argc, char** argv) {
    CLI::App app{"nimbo: command-line client of a Nimbo data grid"};
    app.require_subcommand(1);
    app.footer(
        "Connection settings not given come from the environment file (nimboEnvFile, else ~/.nimbo/.nimboEnv).\n"
        "The password comes from NIMBO_PASSWORD, else ~/.nimbo/.nimboA, else the terminal.\n"
        "Exit status: 0 success, 1 failed operation, 2 usage error.");
    app.fallthrough(false);
    ConnectionOptions options;
    app.add_option("--host", options.host, "server host");
    app.add_option("--port", options.port, "server port")->check(CLI::Range(1, 65535));
    app.add_option("--user", options.user, "user name");
    app.add_option("--zone", options.zone, "zone name");

    CommandBody body;
    addBrowseCommands(app, body);
    addManageCommands(app, body);
    addTransferCommands(app, body);
    addMetadataCommands(app, body);
    addAccessCommands(app, body);
    addAccountCommands(app, body);
    addRuleCommands(app, body);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int helpStatus = app.exit(e);  // prints the help or the error
        return e.get_exit_code() == 0 ? helpStatus : EXIT_USAGE;
    }
    if (!body) return usageError("no command given");

    Session session;
    const int status = session.open(options);
    if (status != EXIT_OK) return status;
    return body(session);
}
