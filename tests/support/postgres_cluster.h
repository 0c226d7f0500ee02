#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

// A private PostgreSQL cluster for tests: initdb into a temporary folder,
// the server on a free loopback port with its socket in that folder, trust
// for local socket connections, a password for TCP ones. Run as an unprivileged user: as root,
// the folder goes to "nobody" and the cluster's programs run as that user.
//
// A test run shares one cluster: `nimbo-test-postgres start DIR` (a CTest
// fixture) writes DIR/cluster, which clusterForTests() picks up from
// NIMBO_TEST_POSTGRES; without one, the first test to ask starts a cluster
// of its own process, stopped when the process ends.
class PostgresCluster {
public:
    // Who the cluster's folder belongs to: a test run (kept by its fixture)
    // or this process (removed by a later cluster once the process is gone,
    // the cluster stopped first).
    enum class Owner { TestRun, ThisProcess };
    // Starts a new cluster, with settings ("-c name=value ...") added to
    // the server's command line; throws std::runtime_error with initdb's or
    // pg_ctl's output when it cannot.
    static std::unique_ptr<PostgresCluster> start(Owner owner, const std::string& settings = "");
    // The cluster described by a state file written by saveState, or null
    // when there is none or it is not running.
    static std::unique_ptr<PostgresCluster> attach(const std::string& stateFile);
    ~PostgresCluster();  // stops an owned cluster and removes its folder
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    void saveState(const std::string& stateFile) const;
    // Leaves an owned cluster running when this object goes.
    void keepRunning() { owned_ = false; }
    // Stops the cluster and removes its folder.
    void stop();
    // Stops an owned cluster at once (every session ends) and starts it
    // again on the same port; throws when it does not come back.
    void restart();
    // A streaming standby of this cluster (pg_basebackup), owned by this
    // process, started with settings; it has the same superuser and password.
    std::unique_ptr<PostgresCluster> startStandby(const std::string& settings = "") const;
    // Ends the server at once, as a failing primary does: its sessions are
    // closed, its folder stays until the object goes.
    void halt();
    // Makes a standby the primary (pg_ctl promote) and waits until it is.
    void promote();

    // A new empty database; throws when it cannot be made.
    std::string createDatabase();
    void dropDatabase(const std::string& name);
    // libpq URL of a database of the cluster, over its socket.
    std::string url(const std::string& database) const;
    // The same over TCP to address:port (0: the cluster's port; another
    // address and port reach it through a relay); the password is in
    // passFile() (libpq's PGPASSFILE).
    std::string tcpUrl(const std::string& database, const std::string& address = "127.0.0.1", int port = 0) const;
    std::string passFile() const { return folder_ + "/pgpass"; }
    // Over TCP to this cluster or its standby, whichever takes writes.
    std::string tcpUrl(const std::string& database, const PostgresCluster& standby) const;
    // Runs one SQL text with psql; returns its exit status, output in output.
    int psql(const std::string& database, const std::string& sql, std::string* output = nullptr) const;

    const std::string& folder() const { return folder_; }
    int port() const { return port_; }

private:
    PostgresCluster() = default;
    void initialise();
    void launch(const std::string& settings);
    void copyFrom(const PostgresCluster& primary);

    std::string folder_;  // data in folder_/data, socket in folder_
    std::string binDir_;
    int port_ = 0;
    bool owned_ = false;
};

// The cluster that tests of this process use (see above).
PostgresCluster& clusterForTests();
