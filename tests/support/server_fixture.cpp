/*
 * Runs the nimbo-server program as child processes for tests and keeps what belongs to one grid
 * together: a temporary folder, a main server, extra servers and, with PostgreSQL, a database.
 * One-off commands are forked, fed their standard input and waited for, with their output
 * collected. Servers keep running instead, and count as up once their ready line arrives on a
 * pipe, which also tells the port they got. A grid keeps a process id only until that process is
 * waited for, so later stops do not signal it again.
 */
#include "support/server_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/postgres_cluster.h"
#include "support/process_lifetime.h"

namespace {

constexpr int kReadyTimeoutMs = 30000;

// The pointers borrow the strings in args, so args must outlive the result. execv finds the end of
// the list by the null pointer.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

int waitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by a signal has no exit code, so it gets the shell's form: SIGKILL, signal 9,
    // gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string readFile(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

}  // namespace

CatalogueEngine defaultTestCatalogue() {
    const char* engine = std::getenv("NIMBO_TEST_CATALOGUE");
    return engine != nullptr && std::strcmp(engine, "postgresql") == 0 ? CatalogueEngine::Postgres
                                                                       : CatalogueEngine::Sqlite;
}

std::string nimboServerBinary() {
    const char* other = std::getenv("NIMBO_SERVER_BINARY");
    // A variable set to the empty text counts as unset.
    return other != nullptr && other[0] != '\0' ? other : std::string(NIMBO_BINARY_DIR) + "/server/nimbo-server";
}

int runProgram(const std::vector<std::string>& args, const std::string& stdinText, std::string* output) {
    int in[2], out[2];
    // Close-on-exec drops the child's pipe ends at execv, while the dup2 copies on 0, 1 and 2 stay
    // open. A leftover copy of the input's write end in the child would keep it from ever seeing
    // end of input.
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    const pid_t self = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        endWithParent(self);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        auto argv = argvOf(args);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a child that quits without reading its input makes the write fail
    // instead of ending the test process.
    writeAll(in[1], stdinText);
    ::close(in[1]);
    std::string collected;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        collected.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (output) *output = collected;
    return waitStatus(pid);
}

// The steps depend on their order: the catalogue is chosen before init, accounts and settings are
// in place before the first launch, and that launch fills in the port. When a step throws, the
// unique_ptr destroys the half-built grid, whose destructor cleans up what was already created.
std::unique_ptr<TestGrid> TestGrid::start(const TestGridOptions& options) {
    std::unique_ptr<TestGrid> grid(new TestGrid());
    grid->tempDir_ = makeProcessFolder("nimbo-grid-");
    grid->root = grid->tempDir_ + "/root";
    grid->logPath = grid->tempDir_ + "/server.log";
    grid->zone = options.zone;
    grid->adminUser = options.adminUser;
    grid->adminPassword = options.adminPassword;
    std::vector<std::string> init{nimboServerBinary(), "init",   grid->root, "--zone", options.zone, "--admin",
                                  options.adminUser,   "--host", grid->host};
    if (options.catalogue == CatalogueEngine::Postgres) {
        grid->cluster_ = options.cluster != nullptr ? options.cluster : &clusterForTests();
        grid->database_ = grid->cluster_->createDatabase();
        // Set in the test process's own environment, which the init, admin and server children
        // inherit; libpq looks there for the password file's path.
        if (options.catalogueOverTcp) ::setenv("PGPASSFILE", grid->cluster_->passFile().c_str(), 1);
        grid->catalogue = options.catalogueOverTcp
                              ? grid->cluster_->tcpUrl(grid->database_, "127.0.0.1", options.catalogueTcpPort)
                              : grid->cluster_->url(grid->database_);
        if (options.standby != nullptr) grid->catalogue = grid->cluster_->tcpUrl(grid->database_, *options.standby);
        init.insert(init.end(), {"--catalogue", grid->catalogue});
    } else {
        grid->catalogue = grid->root + "/catalogue.db";
    }
    std::string output;
    int status = runProgram(init, options.adminPassword + "\n", &output);
    if (status != 0) throw std::runtime_error("nimbo-server init failed (" + std::to_string(status) + "): " + output);
    for (const TestUser& user : options.users) grid->addUser(user.name, user.password, user.type);
    std::ofstream conf(grid->root + "/nimbo-server.conf", std::ios::app);
    for (const std::string& line : options.settings) conf << line << "\n";
    conf.close();
    grid->launch(0);
    return grid;
}

int TestGrid::admin(const std::vector<std::string>& args, const std::string& stdinText, std::string* output) const {
    std::vector<std::string> argv{nimboServerBinary(), "admin", root};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, stdinText, output);
}

void TestGrid::addUser(const std::string& name, const std::string& password, const std::string& type) {
    std::string output;
    int status = admin({"mkuser", name, "--type", type}, password + "\n", &output);
    if (status != 0) throw std::runtime_error("mkuser " + name + " failed: " + output);
}

void TestGrid::addSecondResourceAndGroup() {
    const std::string vault2 = root + "/vault2";
    std::filesystem::create_directories(vault2);
    if (admin({"mkresc", "demoResc2", "--vault", vault2}) != 0 ||
        admin({"mkrescgroup", "demoGroup", "demoResc", "demoResc2"}) != 0)
        throw std::runtime_error("cannot add the second resource and the group");
}

ServerProcess startServerProcess(const std::vector<std::string>& args, const std::string& logPath) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Appending lets restarts and extra servers of one grid share the log without erasing earlier
    // output. If the file cannot be opened, the child keeps the test's standard error.
    int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ServerProcess server;
    const pid_t self = ::getpid();
    server.pid = ::fork();
    if (server.pid == 0) {
        endWithParent(self);
        ::dup2(out[1], 1);
        if (logFd >= 0) ::dup2(logFd, 2);
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        auto argv = argvOf(args);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (logFd >= 0) ::close(logFd);
    if (server.pid < 0) {
        ::close(out[0]);
        throw std::runtime_error("fork failed");
    }
    // Wait for the one ready line.
    std::string line;
    // One deadline covers the whole line, so output arriving in pieces does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);  // the server prints nothing else on standard output
    const std::string prefix = "nimbo-server listening on ";
    size_t colon = line.rfind(':');
    if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos || colon < prefix.size()) {
        // The child is killed and reaped before the throw, since the caller never gets its id.
        // This also works when it has already exited.
        stopProcess(server.pid, SIGKILL);
        throw std::runtime_error("nimbo-server did not become ready: '" + line + "' log: " + readFile(logPath));
    }
    server.address = line.substr(prefix.size(), colon - prefix.size());
    server.port = std::atoi(line.c_str() + colon + 1);
    return server;
}

int stopProcess(pid_t pid, int signal) {
    ::kill(pid, signal);
    return waitStatus(pid);
}

namespace {

// `nimbo-server run root` on wantedPort; fills pid and port.
void spawnServer(const std::string& root, int wantedPort, const std::string& logPath, pid_t& pid, int& port) {
    const ServerProcess server =
        startServerProcess({nimboServerBinary(), "run", root, "--port", std::to_string(wantedPort)}, logPath);
    pid = server.pid;
    port = server.port;
}

}  // namespace

void TestGrid::launch(int wantedPort) { spawnServer(root, wantedPort, logPath, pid_, port); }

int TestGrid::startServer(const std::string& otherRoot) {
    pid_t pid = -1;
    int otherPort = 0;
    spawnServer(otherRoot.empty() ? root : otherRoot, 0, logPath, pid, otherPort);
    // Recorded apart from pid_, so stop and restart leave it alone. A server that did not become
    // ready threw above and was already reaped.
    servers_.push_back(pid);
    return otherPort;
}

void TestGrid::stopServers() {
    for (pid_t pid : servers_) {
        ::kill(pid, SIGTERM);
        waitStatus(pid);
    }
    servers_.clear();
}

int TestGrid::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = waitStatus(pid_);
    // The system may reuse the id after the wait, so it is dropped at once. port keeps its value
    // for a later restart.
    pid_ = -1;
    return status;
}

void TestGrid::restart() {
    if (pid_ > 0) stop();
    launch(port);
}

void TestGrid::turnPortalOn() {
    stop();
    // The unnamed stream is destroyed at the end of this statement, so the line is in the file
    // before launch.
    std::ofstream(root + "/nimbo-server.conf", std::ios::app) << "portal=1\n";
    launch(port);
}

void TestGrid::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitStatus(pid_);
    pid_ = -1;
}

bool TestGrid::exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    // WNOHANG returns 0 at once while the server still runs. When it has ended, this call reaps
    // it, so a later stop returns -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
    }
    return false;
}

TestGrid::~TestGrid() {
    // Servers go first, since they use the database and the folder removed below.
    stopServers();
    if (pid_ > 0) stop();
    if (!database_.empty()) cluster_->dropDatabase(database_);
    if (!tempDir_.empty() && std::getenv("NIMBO_KEEP_GRID") == nullptr) {
        // The error_code form reports failure without throwing, as an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
    }
}
