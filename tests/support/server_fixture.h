#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// A real nimbo-server for tests: a temporary ROOT made with `nimbo-server
// init`, users made with `nimbo-server admin ROOT mkuser`, and the server
// running on a free loopback port until the TestGrid is destroyed.
//
//   auto grid = TestGrid::start({.users = {{"alice", "alice-pw"}}});
//   ClientConn* conn = openConnection(grid->host.c_str(), grid->port, "alice", grid->zone.c_str(), 0, &err);
//   loginWithPassword(conn, "alice-pw");
//
// Every failure to set the grid up throws std::runtime_error with the
// command and the server's output, which GoogleTest reports. Passwords are
// values of the test, chosen by the caller. The programs it starts end with
// the test process however it ends, and a later grid removes the folder of
// one that did not end cleanly (see process_lifetime.h).

struct TestUser {
    std::string name;
    std::string password;
    std::string type = "koltuser";  // or "koltadmin"
};

enum class CatalogueEngine { Sqlite, Postgres };

class PostgresCluster;

// The engine of grids that do not name one: PostgreSQL when
// NIMBO_TEST_CATALOGUE is "postgresql", so a whole suite runs on either.
CatalogueEngine defaultTestCatalogue();

struct TestGridOptions {
    CatalogueEngine catalogue = defaultTestCatalogue();  // PostgreSQL: a new database of the test cluster
    std::string zone = "demoZone";
    std::string adminUser = "nimboadmin";
    std::string adminPassword = "grid-admin-secret";
    std::vector<TestUser> users;
    // PostgreSQL: the cluster (null: the tests' shared one), reached over
    // TCP with its password file rather than over its socket.
    PostgresCluster* cluster = nullptr;
    bool catalogueOverTcp = false;
    int catalogueTcpPort = 0;  // another port than the cluster's (a relay's)
    // Over TCP: a standby of the cluster, named after it in the URL, which
    // asks for the one that takes writes.
    PostgresCluster* standby = nullptr;
    // Lines added to nimbo-server.conf before the server first starts.
    std::vector<std::string> settings{};
};

class TestGrid {
public:
    static std::unique_ptr<TestGrid> start(const TestGridOptions& options = {});
    ~TestGrid();  // stops the server and removes the temporary folder
    TestGrid(const TestGrid&) = delete;
    TestGrid& operator=(const TestGrid&) = delete;

    std::string host = "127.0.0.1";
    int port = 0;
    std::string root;       // the server's ROOT
    std::string catalogue;  // where its catalogue is: a SQLite file or a PostgreSQL URL
    std::string zone;
    std::string adminUser;
    std::string adminPassword;
    std::string logPath;  // the server's standard error

    // "/zone/home/name" and "/zone/trash/home/name".
    std::string home(const std::string& user) const { return "/" + zone + "/home/" + user; }
    std::string trash(const std::string& user) const { return "/" + zone + "/trash/home/" + user; }

    // `nimbo-server admin ROOT args...` with stdinText on standard input;
    // returns the exit status and fills output (stdout and stderr) when given.
    int admin(const std::vector<std::string>& args, const std::string& stdinText = "",
              std::string* output = nullptr) const;
    // admin mkuser; throws when it fails.
    void addUser(const std::string& name, const std::string& password, const std::string& type = "koltuser");
    // A second resource "demoResc2" (vault ROOT/vault2) and the group
    // "demoGroup" of demoResc and demoResc2; throws when it fails.
    void addSecondResourceAndGroup();

    // Another `nimbo-server run` of this ROOT, or of otherRoot, on a free
    // port; returns the port. It stops with the grid or stopServers.
    int startServer(const std::string& otherRoot = "");
    void stopServers();

    // SIGTERM and wait; returns the server's exit status (0 on a clean stop).
    int stop();
    // Starts the stopped server again on the same port.
    void restart();
    // Restarts the server with the portal road on ("portal=1").
    void turnPortalOn();
    // SIGKILL and wait (a crash).
    void kill9();
    bool running() const { return pid_ > 0; }
    // Process id of the running server, or -1.
    pid_t pid() const { return pid_; }
    // True when the server process has exited on its own (crash or error).
    bool exited();

private:
    TestGrid() = default;
    void launch(int wantedPort);

    std::string tempDir_;
    std::vector<pid_t> servers_;          // started by startServer
    std::string database_;                // PostgreSQL database, dropped with the grid
    PostgresCluster* cluster_ = nullptr;  // where database_ is
    pid_t pid_ = -1;
};

// Path of the nimbo-server binary of this build (NIMBO_SERVER_BINARY, when
// set, names another one).
std::string nimboServerBinary();
// Runs a program with stdinText on its standard input; returns its exit
// status (-1 when it could not run) and collects stdout+stderr into output.
int runProgram(const std::vector<std::string>& argv, const std::string& stdinText, std::string* output);

// A started `nimbo-server run`: its process and the address and port of its
// ready line.
struct ServerProcess {
    pid_t pid = -1;
    std::string address;
    int port = 0;
};
// Starts argv, a `nimbo-server run` command line or a wrapper that execs one,
// with standard error appended to logPath, and waits for the ready line
// "nimbo-server listening on ADDR:PORT"; throws std::runtime_error with the
// log when it does not come.
ServerProcess startServerProcess(const std::vector<std::string>& argv, const std::string& logPath);
// Sends signal to pid and waits for it; returns its exit status (128 + the
// signal when it was killed, -1 when it cannot be waited for).
int stopProcess(pid_t pid, int signal);
