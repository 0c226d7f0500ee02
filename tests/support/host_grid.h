#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/net_hosts.h"
#include "support/server_fixture.h"
#include "support/tcp_relay.h"

// One zone served from several hosts: a PostgreSQL catalogue (a new
// database of the test cluster) and one nimbo-server per TestHosts host,
// listening on that host's address only and seeing only its own ROOT (the
// other hosts' ROOTs are covered in its mount namespace).
//
//   std::string why;
//   auto grid = HostGrid::make({.users = {{"alice", "alice-pw"}}}, &why);
//   if (!grid) GTEST_SKIP() << why;
//   openConnection(grid->host(1).address.c_str(), grid->host(1).port, ...);
//
// Host i is "host<i>", its ROOT made on that host: host 0's with init --host
// host0, the others' with init --join --host host<i> (the zone's key on
// standard input). Each has a resource "resc<i>" whose vault is
// ROOT<i>/vault-resc<i> on host "host<i>". Users are added through ROOT 0.
// Failures to set it up throw std::runtime_error with the command's output.

struct HostGridOptions {
    int hosts = 3;
    std::string zone = "demoZone";
    std::string adminUser = "nimboadmin";
    std::string adminPassword = "grid-admin-secret";
    std::vector<TestUser> users;
    bool portal = false;  // run --portal
    // The servers reach the catalogue over TCP, through a relay on the root
    // namespace's address, so cutting a host off cuts its catalogue link too.
    bool catalogueOverTcp = false;
};

struct GridHost {
    std::string name;     // the ROOT's host name, "host<i>"
    std::string address;  // of its namespace
    int port = 0;         // of its server, kept across restarts
    std::string root;
    std::string resource;  // "resc<i>"
    std::string vault;     // of resource
    std::string logPath;   // the server's standard error
    pid_t pid = -1;        // of the running server, or -1
};

class HostGrid {
public:
    // Null, with the reason in whyNot, when network namespaces cannot be made.
    static std::unique_ptr<HostGrid> make(const HostGridOptions& options, std::string* whyNot);
    ~HostGrid();  // stops the servers, drops the database, removes the ROOTs and the hosts
    HostGrid(const HostGrid&) = delete;
    HostGrid& operator=(const HostGrid&) = delete;

    int count() const { return static_cast<int>(hosts_.size()); }
    const GridHost& host(int i) const { return hosts_.at(static_cast<size_t>(i)); }
    TestHosts& network() { return *network_; }

    std::string zone, adminUser, adminPassword;
    std::string catalogue;  // PostgreSQL URL

    std::string home(const std::string& user) const { return "/" + zone + "/home/" + user; }

    // `nimbo-server admin ROOT0 args...` (see TestGrid::admin).
    int admin(const std::vector<std::string>& args, const std::string& stdinText = "",
              std::string* output = nullptr) const;

    // SIGKILL and wait (a crash of host i's server).
    void kill9(int i);
    // SIGTERM and wait; the server's exit status (0 on a clean stop), -1 when it was not running.
    int stop(int i);
    // Starts host i's server again on its port.
    void start(int i);
    // Restarts every running server with the portal road on or off, when that changes.
    void setPortal(bool on);

private:
    HostGrid() = default;
    GridHost describeHost(int i) const;
    void initFirstRoot();
    void joinRoot(int i);
    // Runs argv on host i; throws with its output when it fails.
    void runOnHost(int i, const std::vector<std::string>& argv, const std::string& stdinText,
                   const std::string& what) const;
    void addResource(int i);
    void addUser(const TestUser& user);
    void launch(int i, int wantedPort);
    // argv on host i, where the other hosts' ROOTs show as empty read-only folders.
    std::vector<std::string> withOwnDiskOnly(int i, const std::vector<std::string>& argv) const;

    std::unique_ptr<TestHosts> network_;  // goes last: the servers run inside it
    std::unique_ptr<TcpRelay> relay_;     // of a catalogue over TCP
    std::vector<GridHost> hosts_;
    std::string tempDir_;
    std::string database_;
    bool portal_ = false;
};
