/*
 * Creates throwaway PostgreSQL clusters and works on them by forking the command-line tools
 * through runAs, which returns an exit status and leaves the output in a file. start and
 * startStandby both pick a folder, mark the object as its owner, fill folder_/data (with initdb or
 * a base backup) and then launch the server. Later operations find it through folder_, port_ and
 * binDir_, the same three values that saveState writes and attach reads, so several processes can
 * use one server. When an object goes, its server is stopped and its folder deleted if the object
 * owns them.
 */
#include "support/postgres_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/process_lifetime.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuperuser = "nimbo";
constexpr int kStartAttempts = 5;

// The newest installed server's programs.
std::string postgresBinDir() {
    glob_t found{};
    std::string dir;
    if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return std::atoi(a.c_str() + 19) < std::atoi(b.c_str() + 19);  // after "/usr/lib/postgresql/"
        });
        dir = fs::path(paths.back()).parent_path().string();
    }
    ::globfree(&found);
    if (dir.empty()) throw std::runtime_error("PostgreSQL server programs not found (apt-get install postgresql)");
    return dir;
}

// The account the cluster runs as when the tests run as root.
struct Account {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
};

Account clusterAccount() {
    Account a;
    // PostgreSQL refuses to run as root, so just that case needs another account. Any other user
    // keeps its own ids.
    if (a.uid != 0) return a;
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) throw std::runtime_error("running as root and there is no user nobody to run PostgreSQL");
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    return a;
}

// Runs a program as the cluster's account; its output goes to outputFile.
int runAs(const Account& account, const std::vector<std::string>& args, const std::string& outputFile) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open("/dev/null", O_RDONLY);
        // Status 126 stands for a failed setup and 127 for a program that could not be executed,
        // as in a shell. _exit skips the static destructors copied from the test process, which
        // could stop its cluster.
        if (out < 0 || in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (::getuid() == 0 && account.uid != 0) {
            // setuid comes last: once root is given up, the process may no longer change its
            // groups.
            if (::fchown(out, account.uid, account.gid) != 0 || ::setgroups(0, nullptr) != 0 ||
                ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
                ::_exit(126);
        }
        ::setenv("LC_ALL", "C", 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A program ended by a signal is reported as a shell would: SIGKILL, number 9, gives 137. Zero
    // thus means a normal, successful exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened gives an empty string, so error messages can include a log that was
// never written.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // sin_port is still zero here, which lets the kernel choose a free port; getsockname then
    // tells which one.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    if (port == 0) throw std::runtime_error("no free loopback port");
    return port;
}

// A password for the cluster's superuser, as initdb reads it and as libpq's
// password file gives it.
std::string newPassword() {
    std::random_device random;
    std::string password;
    // Hex digits need no escaping in the password file, where a colon or a backslash would.
    for (int i = 0; i < 24; ++i) password += "0123456789abcdef"[random() % 16];
    return password;
}

void writePrivateFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
}

// The cluster of a test process that is gone, when it still runs.
void stopLeftover(const std::string& folder) {
    std::error_code ec;
    // The folder is deleted right after this returns, so the stop below waits (-w) until the
    // server is down.
    if (!fs::exists(folder + "/data/postmaster.pid", ec)) return;
    runAs(clusterAccount(), {postgresBinDir() + "/pg_ctl", "-D", folder + "/data", "-m", "immediate", "-w", "stop"},
          "/dev/null");
}

// A folder of its own for a cluster of this process; the one the test run
// shares has another name, which no process owns.
std::string clusterFolder(PostgresCluster::Owner owner) {
    // The name "nimbo-pg-4711-Ab12Cd" gives process 4711 as the owner. "nimbo-pg-run-Ab12Cd" has
    // no digits where the pid would stand, so the cleanup of leftovers passes over it.
    if (owner == PostgresCluster::Owner::ThisProcess) return makeProcessFolder("nimbo-pg-", stopLeftover);
    char pattern[] = "/tmp/nimbo-pg-run-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

std::unique_ptr<PostgresCluster> PostgresCluster::start(Owner owner, const std::string& settings) {
    std::unique_ptr<PostgresCluster> cluster(new PostgresCluster());
    cluster->binDir_ = postgresBinDir();
    cluster->folder_ = clusterFolder(owner);
    // Set before the steps that can throw: if initialise or launch fails, the destructor stops
    // what runs and removes the folder.
    cluster->owned_ = true;
    cluster->initialise();
    cluster->launch(settings);
    return cluster;
}

void PostgresCluster::initialise() {
    const Account account = clusterAccount();
    // initdb runs as the cluster's account and creates data inside folder_, so that account must
    // own the folder first.
    if (::chown(folder_.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot give " + folder_ + " to the cluster's user");
    const std::string log = folder_ + "/initdb.log", pwfile = folder_ + "/initdb.pw";
    const std::string password = newPassword();
    writePrivateFile(pwfile, password + "\n");
    // The stars match any host, port and database, so the file also works through a relay or for a
    // standby. It stays with the test's own user, whose libpq reads it, while pwfile is handed
    // over because initdb reads it as the cluster's account.
    writePrivateFile(passFile(), std::string("*:*:*:") + kSuperuser + ":" + password + "\n");
    if (::chown(pwfile.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot give " + pwfile + " to the cluster's user");
    int status = runAs(account,
                       {binDir_ + "/initdb", "-D", folder_ + "/data", "-U", kSuperuser, "--auth-local=trust",
                        "--auth-host=scram-sha-256", "--pwfile=" + pwfile, "-E", "UTF8", "--locale=C", "--no-sync"},
                       log);
    ::unlink(pwfile.c_str());
    // Checked after pwfile is deleted, so that file does not stay behind when initdb fails.
    if (status != 0) throw std::runtime_error("initdb failed (" + std::to_string(status) + "): " + readText(log));
}

void PostgresCluster::launch(const std::string& settings) {
    const Account account = clusterAccount();
    std::string failures;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = freeLoopbackPort();  // another process may take it first: then try again
        // settings comes last because the server lets a later -c override an earlier one, so a
        // caller can replace these defaults. Turning off fsync and its companions gives up
        // durability for speed, which a throwaway cluster can afford.
        const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) +
                                    " -c unix_socket_directories=" + folder_ +
                                    " -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
                                    " -c max_connections=400 -c shared_buffers=64MB " +
                                    settings;
        const std::string log = folder_ + "/pg_ctl.log";
        // With -w, pg_ctl waits up to 60 seconds for the server to be ready, so callers can
        // connect as soon as the status is zero.
        int status = runAs(account,
                           {binDir_ + "/pg_ctl", "-D", folder_ + "/data", "-l", folder_ + "/server.log", "-o", options,
                            "-w", "-t", "60", "start"},
                           log);
        if (status == 0) return;
        failures += readText(log) + readText(folder_ + "/server.log");
    }
    throw std::runtime_error("the PostgreSQL test cluster did not start: " + failures);
}

std::unique_ptr<PostgresCluster> PostgresCluster::startStandby(const std::string& settings) const {
    std::unique_ptr<PostgresCluster> standby(new PostgresCluster());
    standby->binDir_ = binDir_;
    standby->folder_ = clusterFolder(Owner::ThisProcess);
    standby->owned_ = true;
    standby->copyFrom(*this);
    // launch gives the standby the same default max_connections as the primary. Hot standby needs
    // at least the primary's value, so a primary started with a higher one needs that setting
    // passed here too.
    standby->launch(settings);
    return standby;
}

void PostgresCluster::copyFrom(const PostgresCluster& primary) {
    const Account account = clusterAccount();
    if (::chown(folder_.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot give " + folder_ + " to the cluster's user");
    // The copy brings the primary's roles and passwords along, so its password file holds for the
    // standby as well.
    writePrivateFile(passFile(), readText(primary.passFile()));
    // The copy goes through the primary's socket folder, where local connections are trusted, so
    // no password is needed.
    const std::string log = folder_ + "/basebackup.log";
    // -R: a standby that follows the primary from the copy on.
    int status = runAs(account,
                       {binDir_ + "/pg_basebackup", "-D", folder_ + "/data", "-h", primary.folder_, "-p",
                        std::to_string(primary.port_), "-U", kSuperuser, "-R", "-X", "stream", "--no-sync"},
                       log);
    if (status != 0)
        throw std::runtime_error("pg_basebackup failed (" + std::to_string(status) + "): " + readText(log));
}

// folder_ and owned_ keep their values, so the destructor of an owning object still removes the
// folder.
void PostgresCluster::halt() {
    runAs(clusterAccount(), {binDir_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "fast", "-w", "stop"}, "/dev/null");
}

void PostgresCluster::promote() {
    const std::string log = folder_ + "/promote.log";
    int status =
        runAs(clusterAccount(), {binDir_ + "/pg_ctl", "-D", folder_ + "/data", "-w", "-t", "60", "promote"}, log);
    if (status != 0) throw std::runtime_error("pg_ctl promote failed: " + readText(log));
}

std::unique_ptr<PostgresCluster> PostgresCluster::attach(const std::string& stateFile) {
    std::ifstream in(stateFile);
    std::unique_ptr<PostgresCluster> cluster(new PostgresCluster());
    // The order must match saveState, and >> splits at white space, so neither path may contain
    // any. owned_ stays false: destroying an attached object leaves the shared server running.
    if (!(in >> cluster->folder_ >> cluster->port_ >> cluster->binDir_)) return nullptr;
    std::error_code ec;
    if (!fs::exists(cluster->folder_ + "/data/postmaster.pid", ec)) return nullptr;
    return cluster;
}

void PostgresCluster::saveState(const std::string& stateFile) const {
    std::ofstream out(stateFile, std::ios::trunc);
    out << folder_ << "\n" << port_ << "\n" << binDir_ << "\n";
    if (!out) throw std::runtime_error("cannot write " + stateFile);
}

void PostgresCluster::stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop, since folder_
    // is cleared at the end.
    if (folder_.empty()) return;
    runAs(clusterAccount(), {binDir_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"},
          "/dev/null");
    std::error_code ec;
    // Must follow the stop, because pg_ctl finds the server through data/postmaster.pid. The error
    // code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(folder_, ec);
    folder_.clear();
}

void PostgresCluster::restart() {
    const std::string log = folder_ + "/pg_ctl.log";
    // pg_ctl restart reuses the options of the last start, kept in the data folder, so the port
    // and settings stay and existing URLs still hold.
    const int status = runAs(clusterAccount(),
                             {binDir_ + "/pg_ctl", "-D", folder_ + "/data", "-l", folder_ + "/server.log", "-m",
                              "immediate", "-w", "-t", "60", "restart"},
                             log);
    if (status != 0) throw std::runtime_error("the PostgreSQL test cluster did not restart: " + readText(log));
}

PostgresCluster::~PostgresCluster() {
    if (owned_) stop();
}

std::string PostgresCluster::url(const std::string& database) const {
    // The host before the slash is left empty; libpq takes a host parameter that begins with a
    // slash as a socket folder. Port 40123 would end the text with "&port=40123".
    return "postgresql://" + std::string(kSuperuser) + "@/" + database + "?host=" + folder_ +
           "&port=" + std::to_string(port_);
}

std::string PostgresCluster::tcpUrl(const std::string& database, const std::string& address, int port) const {
    return "postgresql://" + std::string(kSuperuser) + "@" + address + ":" + std::to_string(port != 0 ? port : port_) +
           "/" + database;
}

std::string PostgresCluster::tcpUrl(const std::string& database, const PostgresCluster& standby) const {
    // libpq tries the servers in order and passes over one that takes no writes. After halt on the
    // primary and promote on the standby, the same URL leads to the second.
    return "postgresql://" + std::string(kSuperuser) + "@127.0.0.1:" + std::to_string(port_) +
           ",127.0.0.1:" + std::to_string(standby.port_) + "/" + database + "?target_session_attrs=read-write";
}

int PostgresCluster::psql(const std::string& database, const std::string& sql, std::string* output) const {
    // The pid keeps processes that share the cluster from overwriting each other's output.
    const std::string log = folder_ + "/psql-" + std::to_string(::getpid()) + ".log";
    // A default Account holds the current effective ids, so runAs switches no user, even for root.
    const Account self;  // psql runs as the test's own user
    int status = runAs(self,
                       {binDir_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-h", folder_, "-p",
                        std::to_string(port_), "-U", kSuperuser, "-d", database, "-c", sql},
                       log);
    if (output != nullptr) *output = readText(log);
    std::error_code ec;
    fs::remove(log, ec);
    return status;
}

std::string PostgresCluster::createDatabase() {
    static std::atomic<int> counter{0};
    // The pid separates processes on a shared cluster and the counter separates calls within one:
    // process 4711 gets grid_4711_1, then grid_4711_2.
    std::string name = "grid_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::string output;
    if (psql("postgres", "CREATE DATABASE " + name, &output) != 0)
        throw std::runtime_error("CREATE DATABASE " + name + " failed: " + output);
    return name;
}

void PostgresCluster::dropDatabase(const std::string& name) {
    // Sent through the postgres database because a session cannot drop the one it is in. FORCE
    // ends sessions still open there, and a failure is ignored.
    psql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

// A process that stops the cluster once this one has gone, however it
// went: it waits for the end of a pipe only this process holds.
void watchOver(PostgresCluster& cluster) {
    int alive[2];
    // O_CLOEXEC keeps programs executed later from holding the write end, which would delay the
    // end of file past this process's death.
    if (::pipe2(alive, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(alive[1]);
        char byte;
        // Nothing is written to the pipe, so read blocks until the last write end closes and then
        // returns 0. Only an interrupted read is repeated.
        while (::read(alive[0], &byte, 1) != 0 && errno == EINTR) {
        }
        // Acts on the child's own copy, whose folder_ is still set after the parent's destructor
        // has run; then pg_ctl fails unnoticed and no folder is left to remove.
        cluster.stop();
        ::_exit(0);
    }
    ::close(alive[0]);  // the write end stays open until this process ends
}

PostgresCluster& clusterForTests() {
    // Built once, on the first call, even when several threads call together. When attach returns
    // null, control falls through to a cluster of this process.
    static std::unique_ptr<PostgresCluster> cluster = [] {
        const char* shared = std::getenv("NIMBO_TEST_POSTGRES");
        if (shared != nullptr && shared[0] != '\0') {
            if (auto attached = PostgresCluster::attach(std::string(shared) + "/cluster")) return attached;
        }
        auto own = PostgresCluster::start(PostgresCluster::Owner::ThisProcess);
        watchOver(*own);
        return own;
    }();
    return *cluster;
}
