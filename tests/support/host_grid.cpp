/*
 * Builds and runs a zone of several servers, each in its own network namespace, over one
 * PostgreSQL database. make() does the whole setup in order: hosts, folder, database, ROOTs,
 * resources, users, then servers. Administration goes through ROOT 0, while launch() starts each
 * server behind a wrapper that hides the other ROOTs. A host's pid tells whether its server runs,
 * and its port is kept so that a restart reuses it.
 */
#include "support/host_grid.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/postgres_cluster.h"
#include "support/process_lifetime.h"
#include "support/test_content.h"

std::unique_ptr<HostGrid> HostGrid::make(const HostGridOptions& options, std::string* whyNot) {
    // Owned from the first line, so an exception in a later step runs the destructor on the partly
    // built grid.
    std::unique_ptr<HostGrid> grid(new HostGrid());
    grid->network_ = TestHosts::make(options.hosts, whyNot);
    if (!grid->network_) return nullptr;
    grid->tempDir_ = makeProcessFolder("nimbo-hosts-");
    grid->zone = options.zone;
    grid->adminUser = options.adminUser;
    grid->adminPassword = options.adminPassword;
    grid->portal_ = options.portal;
    // Needs network_ and tempDir_, which supply the addresses and paths.
    for (int i = 0; i < options.hosts; ++i) grid->hosts_.push_back(grid->describeHost(i));
    PostgresCluster& cluster = clusterForTests();
    grid->database_ = cluster.createDatabase();
    grid->catalogue = cluster.url(grid->database_);
    if (options.catalogueOverTcp) {
        // The relay has to exist before any ROOT is made, because init is given the catalogue URL
        // that points at it.
        grid->relay_ = std::make_unique<TcpRelay>(grid->network_->rootAddress(), cluster.port());
        ::setenv("PGPASSFILE", cluster.passFile().c_str(), 1);
        grid->catalogue = cluster.tcpUrl(grid->database_, grid->relay_->address(), grid->relay_->port());
    }
    grid->initFirstRoot();
    // Joining reads the key file of ROOT 0, so the first ROOT must be complete by now.
    for (int i = 1; i < options.hosts; ++i) grid->joinRoot(i);
    for (int i = 0; i < options.hosts; ++i) grid->addResource(i);
    for (const TestUser& user : options.users) grid->addUser(user);
    // Port 0 leaves the choice to the server; launch() stores the port it reports.
    for (int i = 0; i < options.hosts; ++i) grid->launch(i, 0);
    return grid;
}

GridHost HostGrid::describeHost(int i) const {
    const std::string n = std::to_string(i);
    GridHost host;
    host.name = "host" + n;
    host.address = network_->address(i);
    host.root = tempDir_ + "/root" + n;
    host.resource = "resc" + n;
    host.vault = host.root + "/vault-resc" + n;
    host.logPath = tempDir_ + "/server" + n + ".log";
    return host;
}

void HostGrid::initFirstRoot() {
    const GridHost& first = hosts_.front();
    runOnHost(0,
              {nimboServerBinary(), "init", first.root, "--zone", zone, "--admin", adminUser, "--host", first.name,
               "--catalogue", catalogue},
              adminPassword + "\n", "nimbo-server init " + first.root);
}

void HostGrid::joinRoot(int i) {
    const GridHost& host = hosts_.at(static_cast<size_t>(i));
    // The key travels on standard input, which keeps it out of the process's argument list.
    runOnHost(i, {nimboServerBinary(), "init", host.root, "--catalogue", catalogue, "--join", "--host", host.name},
              readFile(hosts_.front().root + "/secret.key"), "nimbo-server init --join " + host.root);
    const std::string config = readFile(host.root + "/nimbo-server.conf");
    // The newlines on both sides force a whole-line match, so host=host10 does not pass for host1.
    if (config.find("\nhost=" + host.name + "\n") == std::string::npos)
        throw std::runtime_error("init --join did not keep --host " + host.name + ": " + config);
}

void HostGrid::runOnHost(int i, const std::vector<std::string>& argv, const std::string& stdinText,
                         const std::string& what) const {
    std::string output;
    const int status = network_->runIn(i, argv, stdinText, &output);
    if (status != 0) throw std::runtime_error(what + " failed (" + std::to_string(status) + "): " + output);
}

void HostGrid::addResource(int i) {
    const GridHost& host = hosts_.at(static_cast<size_t>(i));
    std::string output;
    if (admin({"mkresc", host.resource, "--vault", host.vault, "--host", host.name}, "", &output) != 0)
        throw std::runtime_error("mkresc " + host.resource + " failed: " + output);
}

void HostGrid::addUser(const TestUser& user) {
    std::string output;
    if (admin({"mkuser", user.name, "--type", user.type}, user.password + "\n", &output) != 0)
        throw std::runtime_error("mkuser " + user.name + " failed: " + output);
}

int HostGrid::admin(const std::vector<std::string>& args, const std::string& stdinText, std::string* output) const {
    std::vector<std::string> argv{nimboServerBinary(), "admin", hosts_.front().root};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, stdinText, output);
}

void HostGrid::launch(int i, int wantedPort) {
    GridHost& host = hosts_.at(static_cast<size_t>(i));
    std::vector<std::string> run{nimboServerBinary(),       "run", host.root, "--listen", host.address, "--port",
                                 std::to_string(wantedPort)};
    if (portal_) run.push_back("--portal");
    const ServerProcess server = startServerProcess(withOwnDiskOnly(i, run), host.logPath);
    // host.pid is not set yet, so the destructor would not know this process; it has to be stopped
    // before the throw.
    if (server.address != host.address) {
        stopProcess(server.pid, SIGKILL);
        throw std::runtime_error(host.name + "'s server listens on " + server.address + ", not " + host.address);
    }
    host.pid = server.pid;
    host.port = server.port;
}

std::vector<std::string> HostGrid::withOwnDiskOnly(int i, const std::vector<std::string>& argv) const {
    // ip netns exec gives the command a mount namespace of its own, so the
    // empty file systems laid over the other ROOTs are seen by it alone.
    const char* hideOthers =
        "n=$1; shift; while [ \"$n\" -gt 0 ]; do /bin/mount -t tmpfs -o ro,size=4k hidden \"$1\" || exit 126; "
        "shift; n=$((n - 1)); done; exec \"$@\"";
    // The script takes a count, that many paths, then the command. With 3 hosts and i = 1 it gets
    // 2, root0, root2 and argv. A failed mount exits with 126 before the server starts, and exec
    // keeps the shell's pid, so signals reach the server itself.
    std::vector<std::string> command{"/bin/sh", "-c", hideOthers, "sh", std::to_string(count() - 1)};
    for (int other = 0; other < count(); ++other)
        if (other != i) command.push_back(host(other).root);
    command.insert(command.end(), argv.begin(), argv.end());
    return network_->commandIn(i, command);
}

void HostGrid::kill9(int i) {
    GridHost& host = hosts_.at(static_cast<size_t>(i));
    if (host.pid <= 0) return;
    stopProcess(host.pid, SIGKILL);
    // Cleared so that a later stop() or the destructor cannot signal a pid the system has given to
    // another process.
    host.pid = -1;
}

int HostGrid::stop(int i) {
    GridHost& host = hosts_.at(static_cast<size_t>(i));
    if (host.pid <= 0) return -1;
    const int status = stopProcess(host.pid, SIGTERM);
    host.pid = -1;
    return status;
}

// Reuses the stored port, so clients find the server at the same address, also after kill9().
void HostGrid::start(int i) {
    if (host(i).pid > 0) stop(i);
    launch(i, host(i).port);
}

void HostGrid::setPortal(bool on) {
    if (on == portal_) return;
    // Set before the restarts because launch() reads it. Hosts that are down stay down and pick up
    // the setting at their next start.
    portal_ = on;
    for (int i = 0; i < count(); ++i)
        if (host(i).pid > 0) start(i);
}

// Servers stop first, since PostgreSQL refuses to drop a database that still has sessions. The
// relay and the hosts go after this body, as members. The empty checks cover a grid whose setup
// ended early, and setting NIMBO_KEEP_GRID leaves ROOTs and logs in place for inspection.
HostGrid::~HostGrid() {
    for (int i = 0; i < count(); ++i) stop(i);
    if (!database_.empty()) clusterForTests().dropDatabase(database_);
    if (!tempDir_.empty() && std::getenv("NIMBO_KEEP_GRID") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
    }
}
