// nimbo-server: init, run and admin commands of a reference grid server.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/log.h"
#include "server/access/passwords.h"
#include "server/access/secret_store.h"
#include "server/admin/grid_admin.h"
#include "server/admin/zone_admin.h"
#include "server/base/config.h"
#include "server/catalogue/catalogue.h"
#include "server/net/listener.h"
#include "server/zone/zone_join.h"

namespace {

// One line of standard input without its line end.
bool readPasswordLine(std::string& password) {
    // An empty line counts as read and gives an empty password; false means that input ended or
    // failed before a single character came.
    if (!std::getline(std::cin, password)) return false;
    // Input with CRLF line ends leaves a '\r' behind after getline: "secret\r" becomes "secret".
    // One is dropped at most, so other trailing blanks stay part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// The bytes of a key file, from path or, when it is empty, standard input.
bool readKey(const std::string& path, std::string& key) {
    std::ifstream file;
    if (!path.empty()) file.open(path, std::ios::binary);
    std::istream& in = path.empty() ? std::cin : file;
    // A file that could not be opened has its failbit set, so a wrong path ends here rather than
    // as an empty key.
    if (!in) return false;
    // Copies the bytes as they are, line ends included; nothing is trimmed, unlike in
    // readPasswordLine.
    key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of input is not an error here, so empty input returns true with an empty
    // key; false needs a real read failure.
    return !in.bad();
}

// Turns a status into the exit code of the process: negative gives 1 and a message, zero or
// positive gives 0 and leaves any error text unprinted.
int report(int status, const std::string& error) {
    if (status < 0) {
        std::cerr << "nimbo-server: " << (error.empty() ? "failed" : error) << " (status " << status << ")\n";
        return 1;
    }
    return 0;
}

// Makes the root independent of the working directory: "data/../srv" seen from /opt becomes
// /opt/srv. The normalising works on the text alone, so symbolic links stay and the folder need
// not exist yet, as init requires. If the working directory cannot be found, root comes back
// unchanged.
std::string absoluteRoot(const std::string& root) {
    std::error_code ec;
    auto p = std::filesystem::absolute(root, ec);
    return ec ? root : p.lexically_normal().string();
}

// What an admin command works with. openRoot fills the fields in the order they are declared, and
// db stays null until its last step has succeeded.
struct AdminContext {
    ServerConfig config;
    SecretStore store;
    std::unique_ptr<Db> db;
};

// The order is fixed: the configuration supplies the paths of both the key and the catalogue. The
// first failing step returns its status and leaves ctx partly filled, so db may be dereferenced
// only after a result that is not negative.
int openRoot(const std::string& root, AdminContext& ctx, std::string& error) {
    int status = readServerConfig(absoluteRoot(root), ctx.config, error);
    if (status < 0) return status;
    if ((status = SecretStore::load(ctx.config.keyPath(), ctx.store, error)) < 0) return status;
    // Opening the catalogue fails by exception; turning that into a status gives the caller one
    // way to handle all three steps.
    try {
        ctx.db = std::make_unique<Db>(ctx.config.cataloguePath());
    } catch (const CatalogueError& e) {
        error = e.what();
        return e.status;
    }
    return 0;
}

}  // namespace

// Errors are caught and reported where they arise; what could still escape is a
// failed allocation, which ends the program either way.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    CLI::App app{"nimbo-server: a grid server with its catalogue"};
    // Exactly one subcommand must be given, so the code after the init and run branches can take
    // it that admin was chosen.
    app.require_subcommand(1);

    std::string root;
    // The options write straight into this object, so one that is not given keeps the default of
    // ServerConfig.
    ServerConfig initConfig;
    auto* init = app.add_subcommand("init", "create ROOT (administrator password: one line on standard input)");
    init->add_option("ROOT", root, "server folder (absent or empty)")->required();
    init->add_option("--zone", initConfig.zone, "zone name");
    init->add_option("--host", initConfig.host, "host name clients use");
    init->add_option("--port", initConfig.port, "default port");
    init->add_option("--admin", initConfig.adminName, "administrator name");
    init->add_option("--catalogue", initConfig.catalogue,
                     "PostgreSQL URL of the catalogue (default: ROOT/catalogue.db)")
        ->check([](const std::string& url) {
            // CLI11 takes an empty string from a check as acceptance and any other text as the
            // error to show.
            return isPostgresLocation(url) ? std::string() : "not a postgresql:// URL: " + url;
        });
    bool join = false;
    std::string keyFile;
    init->add_flag("--join", join, "serve the zone of an existing --catalogue (its key file on standard input)");
    init->add_option("--key-file", keyFile, "with --join: the zone's key file, instead of standard input");

    // The range check on --port starts at 0, so -1 cannot be typed and marks an option that was
    // not given. 0 has to stay distinct, being a real request for any free port.
    int runPort = -1;
    std::string listen = "127.0.0.1";
    auto* run = app.add_subcommand("run", "serve ROOT in the foreground");
    run->add_option("ROOT", root, "server folder")->required();
    run->add_option("--port", runPort, "port (0: any free port)")->check(CLI::Range(0, 65535));
    run->add_option("--listen", listen, "IPv4 address to listen on");
    bool portal = false;
    run->add_flag("--portal", portal, "transfers of 32 MiB or more use a portal stream");
    std::string logLevel;
    run->add_option("--log-level", logLevel,
                    "log up to this level: LOG_NOTICE, 5, ... (default: logLevel=, else LOG_ERROR)")
        ->check([](const std::string& text) {
            return logLevelFromText(text.c_str()) > 0 ? std::string() : "not a log level: " + text;
        });

    auto* admin = app.add_subcommand("admin", "administer ROOT");
    admin->add_option("ROOT", root, "server folder")->required();
    admin->require_subcommand(1);
    // Shared by the admin subcommands, of which one is parsed per run: name is a user or a
    // resource, target a directory, a collection or a server's ADDRESS:PORT.
    std::string name, type = "koltuser", group, vault, host, coll, target;
    std::vector<std::string> members;
    auto* mkuser = admin->add_subcommand("mkuser", "add a user (password on standard input)");
    mkuser->add_option("NAME", name)->required();
    mkuser->add_option("--type", type)->check(CLI::IsMember({"koltuser", "koltadmin"}));
    auto* passwd = admin->add_subcommand("passwd", "set a user's password (standard input)");
    passwd->add_option("NAME", name)->required();
    auto* mkgroup = admin->add_subcommand("mkgroup", "add a group");
    mkgroup->add_option("GROUP", group)->required();
    auto* addtogroup = admin->add_subcommand("addtogroup", "add a user to a group");
    addtogroup->add_option("GROUP", group)->required();
    addtogroup->add_option("USER", name)->required();
    auto* mkresc = admin->add_subcommand("mkresc", "add a storage resource");
    mkresc->add_option("NAME", name)->required();
    mkresc->add_option("--vault", vault, "vault directory");
    mkresc->add_option("--host", host, "resource host");
    auto* mkrescgroup = admin->add_subcommand("mkrescgroup", "add a resource group");
    mkrescgroup->add_option("GROUP", group)->required();
    // A vector option takes all remaining names: "mkrescgroup g a b" gives group g with members a
    // and b.
    mkrescgroup->add_option("RESC", members)->required();
    auto* mkmount = admin->add_subcommand("mkmount", "mount a directory as a collection");
    mkmount->add_option("COLL", coll)->required();
    mkmount->add_option("DIR", target)->required();
    auto* mklink = admin->add_subcommand("mklink", "link a collection to another");
    mklink->add_option("COLL", coll)->required();
    mklink->add_option("TARGET", target)->required();
    auto* servers = admin->add_subcommand(
        "servers", "list the zone's servers: host, ADDRESS:PORT, start, seconds since the heartbeat, live or gone");
    auto* rmserver = admin->add_subcommand("rmserver", "remove a server that is gone from the zone's list");
    rmserver->add_option("ADDRESS:PORT", target)->required();

    // The macro returns from main on a parse error or a help request, so nothing below runs with
    // options that failed their checks.
    CLI11_PARSE(app, argc, argv);

    std::string error;
    // Handled before openRoot, because the folder has no configuration or catalogue to open until
    // init has made them.
    if (init->parsed()) {
        initConfig.root = absoluteRoot(root);
        // Joining needs the zone's key in place of an administrator password, so standard input is
        // read for one or the other, never both.
        if (join) {
            std::string key;
            if (!readKey(keyFile, key))
                return report(-1, "cannot read the zone's key from " + (keyFile.empty() ? "standard input" : keyFile));
            return report(joinRoot(initConfig, key, error), error);
        }
        std::string password;
        if (!readPasswordLine(password)) return report(-1, "no administrator password on standard input");
        return report(initRoot(initConfig, password, error), error);
    }
    if (run->parsed()) {
        ServerConfig config;
        int status = readServerConfig(absoluteRoot(root), config, error);
        if (status < 0) return report(status, error);
        // Command line settings go on top of the configuration read above, so they must follow it.
        // The flag can only switch portal on; leaving it out keeps the configured value.
        if (portal) config.portal = true;
        // The option's check has already refused texts without a positive level, so the conversion
        // needs no test here.
        if (!logLevel.empty()) config.logLevel = logLevelFromText(logLevel.c_str());
        setLogVerbosity(config.logLevel);
        // With config.port 1300, no --port passes 1300, --port 0 passes 0 and --port 2000 passes
        // 2000.
        return report(runServer(config, listen, runPort >= 0 ? runPort : config.port, error), error);
    }

    AdminContext ctx;
    int status = openRoot(root, ctx, error);
    if (status < 0) return report(status, error);
    Db& db = *ctx.db;
    const ServerConfig& c = ctx.config;
    if (mkuser->parsed() || passwd->parsed()) {
        std::string password;
        // Read after the catalogue has opened, so a wrong ROOT is reported before any password is
        // asked for.
        if (!readPasswordLine(password)) return report(-1, "no password on standard input");
        status = mkuser->parsed() ? makeUser(db, ctx.store, c, name, type, password, error)
                                  : setUserPassword(db, ctx.store, c, name, password, error);
    } else if (mkgroup->parsed()) {
        status = makeGroup(db, c, group, error);
    } else if (addtogroup->parsed()) {
        status = addToGroup(db, c, group, name, error);
    } else if (mkresc->parsed()) {
        status = makeResource(db, c, name, vault, host, error);
    } else if (mkrescgroup->parsed()) {
        status = makeResourceGroup(db, group, members, error);
    } else if (mkmount->parsed()) {
        status = makeMount(db, c, coll, target, error);
    } else if (mklink->parsed()) {
        status = makeLink(db, c, coll, target, error);
    } else if (servers->parsed()) {
        std::string listing;
        status = listZoneServers(db, c, catalogueNow(), listing, error);
        // Printed before the status is looked at, so whatever text the call put in listing appears
        // even when report then returns 1.
        std::cout << listing;
    } else if (rmserver->parsed()) {
        status = removeZoneServer(db, target, error);
    }
    return report(status, error);
}
