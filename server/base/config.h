#pragma once

#include <cstddef>
#include <string>

#include "core/log.h"

// Limits of a server's sessions with a PostgreSQL catalogue.
struct CatalogueLimits {
    // Connections kept by the server and lent per statement or per
    // transaction ("catalogueConnections").
    size_t connections = defaultCatalogueConnections();
    // PostgreSQL ends a statement that runs longer ("catalogueStatementTimeout")
    // and a session idle inside a transaction ("catalogueIdleTransactionTimeout").
    int statementTimeoutSeconds = 60;
    int idleTransactionTimeoutSeconds = 10;
    // A catalogue peer silent this long is given up, on both ends of the
    // link: TCP keepalives and user time-out ("catalogueTcpTimeout", 0: the
    // system's).
    int tcpTimeoutSeconds = 10;

    static size_t defaultCatalogueConnections();
};

// The settings of one server ROOT, kept in ROOT/nimbo-server.conf.
struct ServerConfig {
    std::string root;  // absolute path of ROOT
    std::string zone = "demoZone";
    std::string host = "localhost";
    int port = 1247;
    std::string adminName = "nimboadmin";
    std::string defaultResource = "demoResc";
    // Transfers of 32 MiB or more use the portal road ("portal=1", run --portal);
    // portalStreams above 1 is a test setting (the client refuses more than one).
    bool portal = false;
    int portalStreams = 1;
    // Portal transfers one connection may hold open at a time, each with a
    // thread of its own ("portalTransfersPerSession"); more go in blocks.
    int portalTransfersPerSession = 4;
    // A connection that has not logged in within this many seconds is closed,
    // so silent strangers cannot hold every connection slot ("loginTimeout",
    // 0 waits for ever).
    int loginTimeoutSeconds = 30;
    // A general query may hold at most this many literals and comparisons
    // in its conditions ("queryMaxLiterals", up to 10000; "queryMaxConditions",
    // up to 200); a longer one is refused with the reason.
    int queryMaxLiterals = 1000;
    int queryMaxConditions = 100;
    // The longest body of a delayed rule the catalogue keeps, in bytes
    // ("ruleBodyLimit"), after its labels are replaced.
    std::size_t ruleBodyLimit = 64 * 1024;
    // Connections served at a time ("maxConnections"), logged-in sessions of
    // one user among them ("sessionsPerUser", 0: no cap of its own), and the
    // seconds a logged-in client may stay silent with no transfer open
    // ("idleTimeout", 0 waits for ever).
    int maxConnections = 512;
    int sessionsPerUser = 64;
    int idleTimeoutSeconds = 3600;
    // MiB that the parts of requests in flight may hold in one connection
    // ("recordMemoryPerSession"; a 32 MiB inline upload needs 33) and in the
    // whole server ("recordMemoryTotal"); larger requests are refused.
    int recordMemoryPerSessionMiB = 48;
    int recordMemoryTotalMiB = 1024;
    // The zone's list of servers: a server renews its row every
    // serverHeartbeat seconds; a row not renewed for serverExpiry seconds
    // (at least twice the heartbeat) belongs to a server that is gone.
    int serverHeartbeatSeconds = 10;
    int serverExpirySeconds = 60;
    // A host whose servers did not answer is only probed briefly for this
    // many seconds afterwards ("downHostMemory", 0 forgets at once).
    int downHostSeconds = 30;
    // Log lines up to this level are written to standard error ("logLevel",
    // a level name such as LOG_NOTICE or its number; run --log-level).
    int logLevel = LOG_ERROR;
    // The catalogue database: empty for ROOT/catalogue.db, or a PostgreSQL
    // URL ("catalogue", init --catalogue) that several servers may share.
    std::string catalogue;
    // The server's sessions with a PostgreSQL catalogue (see CatalogueLimits).
    CatalogueLimits catalogueLimits;

    std::string configPath() const { return root + "/nimbo-server.conf"; }
    std::string cataloguePath() const { return catalogue.empty() ? root + "/catalogue.db" : catalogue; }
    std::string keyPath() const { return root + "/secret.key"; }
    std::string vaultRoot() const { return root + "/vault"; }  // vault of demoResc
};

// Writes the configuration file. 0 or a negative status.
int writeServerConfig(const ServerConfig& config);
// Reads ROOT/nimbo-server.conf; unknown keys are ignored. 0 or a negative
// status (with a message in error).
int readServerConfig(const std::string& root, ServerConfig& config, std::string& error);
