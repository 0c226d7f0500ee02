// The catalogue engines side by side, against real nimbo-server processes:
//   BM_Listing/E        the listing of one collection of --objects data objects
//   BM_NimboLs/E        `nimbo ls` of that collection, the whole command
//   BM_SmallPuts/E      --puts puts of 1 KiB objects, one client
//   BM_SpreadPuts/N     the same puts by 32 clients spread over N servers of
//                       one PostgreSQL catalogue (N = 1, 2, 3), then checked
//   BM_ConcurrentPuts/E the same puts by 32 clients of one server, with the
//                       median, 99th percentile and worst time of one put
//   BM_ConcurrentGets/E --gets gets of a 1 KiB object by 32 clients of one
//                       server, the bytes kept in memory
// E is 0 for SQLite, 1 for PostgreSQL (a private cluster of this process,
// durable as SQLite's synchronous=FULL is: fsync, synchronous_commit and
// full_page_writes on, so that puts compare like for like).
//
//   engines_bench [--objects=N] [--puts=N] [--gets=N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/gcc12_restrict.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "ops/coll_reader.h"
#include "ops/transfer.h"
#include "server/catalogue/catalogue.h"
#include "support/listing_seed.h"
#include "support/peak_memory.h"
#include "support/postgres_cluster.h"
#include "support/server_fixture.h"
#include "support/small_puts.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";
// The payload of every put in this program. getInline compares each reply with a literal 1024, so
// the two have to change together.
constexpr std::size_t kSmallBytes = 1024;

// Puts count 1 KiB objects named prefix-first, ... through conn.
int putSmall(ClientConn* conn, const std::string& coll, const std::string& prefix, int first, int count) {
    // The sample file is identified by this name and size; main removes it with the same pair
    // after the last benchmark.
    return putNumbered(conn, coll, prefix, first, count, sampleFile("engines", kSmallBytes, 'n'), true);
}
// Put and get totals are divided by this with integer division, so the remainder is dropped: the
// default 10000 puts become 312 per client, 9984 in all, and the rates are computed from 9984.
constexpr int kClients = 32;

// The sizes are set by parseSizes before the first benchmark. gridOf reads listingObjects once per
// engine, when it seeds the collection, and BM_Listing later expects exactly that many rows.
int listingObjects = 100000;
int smallPuts = 10000;
int smallGets = 64000;

// What one engine keeps between benchmarks: the running grid, the path of the seeded collection,
// and the server ports. ports[0] is the grid's own server; BM_SpreadPuts appends more and they
// stay.
struct Grid {
    std::unique_ptr<TestGrid> grid;
    std::string listing;
    std::vector<int> ports;
};

// Started by the first call and kept until the process exits, so every PostgreSQL figure comes
// from the same cluster.
PostgresCluster& durableCluster() {
    static std::unique_ptr<PostgresCluster> cluster = PostgresCluster::start(
        PostgresCluster::Owner::ThisProcess, "-c fsync=on -c synchronous_commit=on -c full_page_writes=on");
    return *cluster;
}

// Starts and seeds the engine's grid on first use and returns the same one afterwards. Benchmarks
// call it before their timing loop, which keeps the cost of starting and seeding out of the
// figures. The cluster is started even when only SQLite is asked for, since it is made before the
// engine is looked at.
Grid& gridOf(CatalogueEngine engine) {
    PostgresCluster& cluster = durableCluster();  // made first, so it goes after the grids
    static Grid grids[2];
    Grid& g = grids[engine == CatalogueEngine::Postgres ? 1 : 0];
    if (!g.grid) {
        g.grid = TestGrid::start({.catalogue = engine, .users = {{kUser, kPassword}}, .cluster = &cluster});
        g.listing = seedListing(*g.grid, kUser, listingObjects).path;
        g.ports = {g.grid->port};
    }
    return g;
}

CatalogueEngine engineArg(const benchmark::State& state) {
    // Any argument other than 1 selects SQLite.
    return state.range(0) == 1 ? CatalogueEngine::Postgres : CatalogueEngine::Sqlite;
}

// The server's peak resident memory during one run, as a counter.
struct ServerPeak {
    pid_t pid;
    // Construction resets the peak, so it belongs after a round's preparation and just before the
    // work; report then covers only what happened in between. It follows the grid's own server,
    // not the ones added for the spread puts.
    explicit ServerPeak(const Grid& g) : pid(g.grid->pid()) { resetPeakMemory(pid); }
    void report(benchmark::State& state) const { state.counters["server_peak_MiB"] = peakMemoryMiB(pid); }
};

void BM_Listing(benchmark::State& state) {
    Grid& g = gridOf(engineArg(state));
    ClientConn* conn = benchLogin(*g.grid, g.grid->port, kUser, kPassword);
    for (auto _ : state) {
        // The peak is reset inside the loop and before the clock starts, so neither the login nor
        // the reset counts as listing time.
        ServerPeak peak(g);
        auto t0 = Clock::now();
        CollHandle handle{};
        long long rows = 0;
        // When the open fails, rows stays 0 and the comparison with listingObjects below reports
        // it, so no separate error path is needed.
        if (rclOpenCollection(conn, g.listing.c_str(), 0, &handle) >= 0) {
            CollEnt ent{};
            while (rclReadCollection(conn, &handle, &ent) == 0) ++rows;
        }
        // Releasing the handle is part of the measured time, and is done whether or not the open
        // succeeded.
        releaseCollHandle(&handle);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        state.counters["rows/s"] = static_cast<double>(rows) / seconds;
        peak.report(state);
        if (rows != listingObjects) state.SkipWithError(("listed " + std::to_string(rows)).c_str());
    }
    closeConnection(conn);
}

void BM_NimboLs(benchmark::State& state) {
    Grid& g = gridOf(engineArg(state));
    // HOME is the grid's root, so the command does not pick up files from the home of whoever runs
    // the benchmark, and the output is discarded so that no terminal is measured. The time covers
    // the shell, the start of the process and its login as well as the listing.
    const std::string command = std::string("NIMBO_PASSWORD=") + kPassword + " HOME='" + g.grid->root + "' " +
                                NIMBO_CLI_BINARY + " --host 127.0.0.1 --port " + std::to_string(g.grid->port) +
                                " --user " + kUser + " --zone " + g.grid->zone + " ls '" + g.listing + "' > /dev/null";
    for (auto _ : state) {
        ServerPeak peak(g);
        auto t0 = Clock::now();
        const int status = std::system(command.c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        peak.report(state);
        // std::system returns a wait status rather than the bare exit code: on Linux an exit code
        // of 1 shows up here as 256. Zero means the command succeeded.
        if (status != 0) state.SkipWithError(("exit status " + std::to_string(status)).c_str());
    }
}

// Reads the clock itself, so it has to be called directly after the work, before any check or
// audit. ops is the number planned: 9984 operations in 4 seconds give 2496 ops/s.
void reportOps(benchmark::State& state, Clock::time_point t0, int ops) {
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    state.counters["ops/s"] = ops / seconds;
}

void BM_SmallPuts(benchmark::State& state) {
    Grid& g = gridOf(engineArg(state));
    ClientConn* conn = benchLogin(*g.grid, g.grid->port, kUser, kPassword);
    for (auto _ : state) {
        ServerPeak peak(g);
        auto t0 = Clock::now();
        // These go straight into the user's home collection under the prefix "small"; the
        // benchmarks with several clients make collections of their own.
        int status = putSmall(conn, g.grid->home(kUser), "small", 0, smallPuts);
        reportOps(state, t0, smallPuts);
        peak.report(state);
        if (status < 0) state.SkipWithError(("put failed: " + std::to_string(status)).c_str());
    }
    closeConnection(conn);
}

// The objects of the spread puts in the catalogue: each put once.
std::int64_t spreadObjects(const TestGrid& grid, const std::string& coll) {
    // The count is read from the catalogue directly, not through a server, so it checks what the
    // servers say they stored.
    Db db(grid.catalogue);
    auto s = db.prepare(
        "SELECT COUNT(*) FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id WHERE c.coll_name = ?");
    s.bindAll(coll);
    // A query without a row gives -1, which can equal no expected count.
    return s.step() ? s.int64(0) : -1;
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
void BM_SpreadPuts(benchmark::State& state) {
    Grid& g = gridOf(CatalogueEngine::Postgres);
    while (g.ports.size() < static_cast<size_t>(state.range(0))) g.ports.push_back(g.grid->startServer());
    // Taken from the argument and not from ports.size(), because ports only grows: a run with one
    // server after a run with three must still use only the first.
    const int servers = static_cast<int>(state.range(0));
    const int perClient = smallPuts / kClients;
    int round = 0;
    for (auto _ : state) {
        const std::string coll =
            g.grid->home(kUser) + "/spread-" + std::to_string(servers) + "-" + std::to_string(round++);
        // The collection is made on a connection of its own before the clock starts, and all
        // clients then put into it. Its name holds the server count and the round, as in
        // spread-2-0, so the audit counts the objects of this round alone.
        ClientConn* admin = benchLogin(*g.grid, g.ports[0], kUser, kPassword);
        CollInpNew mk{};
        std::snprintf(mk.collName, sizeof mk.collName, "%s", coll.c_str());
        apiCollCreate(admin, &mk);
        closeConnection(admin);
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        // The clock starts before the threads do, so their start and their logins are part of the
        // figure.
        auto t0 = Clock::now();
        for (int c = 0; c < kClients; ++c) {
            // c is captured by value because the loop goes on changing it; the rest is captured by
            // reference and stays alive until the joins below.
            clients.emplace_back([&, c] {
                // Clients are dealt out in turn: with 3 servers, the first two get 11 clients each
                // and the third gets 10.
                ClientConn* conn = benchLogin(*g.grid, g.ports[static_cast<size_t>(c % servers)], kUser, kPassword);
                // The client's number in the prefix keeps the object names apart within the shared
                // collection.
                if (putSmall(conn, coll, "c" + std::to_string(c), 0, perClient) < 0) ++failed;
                closeConnection(conn);
            });
        }
        for (auto& t : clients) t.join();
        // Reported before the audit, so that the counting query is not timed.
        reportOps(state, t0, perClient * kClients);
        state.counters["servers"] = servers;
        if (failed > 0 || spreadObjects(*g.grid, coll) != perClient * kClients)
            state.SkipWithError("the audit found missing or failed puts");
    }
}
NIMBO_GCC12_FALSE_RESTRICT_END

// Runs body(client, conn) on kClients threads at once, each logged in on
// its own connection; the number of clients that failed.
template <class Body>
int onClients(const Grid& g, Body body) {
    // One body object is shared by all the threads, so whatever it changes outside its own locals
    // needs a lock. A negative result counts its client as failed once, however many operations it
    // had left.
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            ClientConn* conn = benchLogin(*g.grid, g.grid->port, kUser, kPassword);
            if (body(c, conn) < 0) ++failed;
            closeConnection(conn);
        });
    }
    for (auto& t : clients) t.join();
    return failed;
}

std::string newCollection(const Grid& g, const std::string& name) {
    const std::string coll = g.grid->home(kUser) + "/" + name;
    ClientConn* admin = benchLogin(*g.grid, g.grid->port, kUser, kPassword);
    CollInpNew mk{};
    std::snprintf(mk.collName, sizeof mk.collName, "%s", coll.c_str());
    apiCollCreate(admin, &mk);
    closeConnection(admin);
    return coll;
}

// Sorts the caller's vector in place and takes the element at p times the size, rounded down. For
// 9984 values, 0.99 gives index 9884; the clamp to the last index matters when p is 1.
double percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
void BM_ConcurrentPuts(benchmark::State& state) {
    Grid& g = gridOf(engineArg(state));
    const int perClient = smallPuts / kClients;
    int round = 0;
    for (auto _ : state) {
        const std::string coll = newCollection(g, "concurrent-" + std::to_string(round++));
        // Guards millis only. Each client collects its times in a vector of its own and merges
        // them once at the end, so that waiting for the lock never falls inside a measured put.
        std::mutex mutex;
        std::vector<double> millis;
        ServerPeak peak(g);
        auto t0 = Clock::now();
        const int failed = onClients(g, [&](int c, ClientConn* conn) {
            std::vector<double> mine;
            int status = 0;
            for (int i = 0; i < perClient && status >= 0; ++i) {
                auto start = Clock::now();
                // One object per call, numbered i, so that each put can be timed by itself. The
                // time of a put that fails is recorded too, before the loop stops.
                status = putSmall(conn, coll, "c" + std::to_string(c), i, 1);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            std::lock_guard<std::mutex> lock(mutex);
            millis.insert(millis.end(), mine.begin(), mine.end());
            return status;
        });
        reportOps(state, t0, perClient * kClients);
        peak.report(state);
        state.counters["put_p50_ms"] = percentile(millis, 0.50);
        state.counters["put_p99_ms"] = percentile(millis, 0.99);
        // The last element is the maximum only because percentile has just sorted millis, so this
        // must stay after those calls.
        state.counters["put_max_ms"] = millis.empty() ? 0 : millis.back();
        if (failed > 0) state.SkipWithError("a client's put failed");
    }
}
NIMBO_GCC12_FALSE_RESTRICT_END

// One get whose bytes come inside the reply.
int getInline(ClientConn* conn, const std::string& path) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
    inp.oprType = GET_OPR;
    addKeyVal(&inp.condInput, NO_PARA_OPR_KW, "");
    PortalOprOut* out = nullptr;
    BytesBuf bytes{0, nullptr};
    int status = _rcDataObjGet(conn, &inp, &out, &bytes);
    // A reply of the wrong length becomes an error, which ends the client's loop and fails the
    // run.
    if (status >= 0 && bytes.buflen != 1024) status = SYS_COPY_LEN_ERR;
    // Both pointers start as null and free accepts null, so this cleanup serves the failed call as
    // well.
    std::free(bytes.buf);
    std::free(out);
    clearKeyVal(&inp.condInput);
    return status;
}

void BM_ConcurrentGets(benchmark::State& state) {
    Grid& g = gridOf(engineArg(state));
    const std::string coll = newCollection(g, "gets");
    ClientConn* conn = benchLogin(*g.grid, g.grid->port, kUser, kPassword);
    // Makes one-0 to one-31, one object for each client. An error set here, before the loop, keeps
    // the loop from being entered.
    if (putSmall(conn, coll, "one", 0, kClients) < 0) state.SkipWithError("the objects to get failed");
    closeConnection(conn);
    const int perClient = smallGets / kClients;
    for (auto _ : state) {
        ServerPeak peak(g);
        auto t0 = Clock::now();
        const int failed = onClients(g, [&](int c, ClientConn* client) {
            // Each client reads its own object over and over, 2000 times with the default 64000
            // gets.
            const std::string path = coll + "/one-" + std::to_string(c);
            int status = 0;
            for (int i = 0; i < perClient && status >= 0; ++i) status = getInline(client, path);
            return status;
        });
        reportOps(state, t0, perClient * kClients);
        peak.report(state);
        if (failed > 0) state.SkipWithError("a client's get failed");
    }
}

// Takes out this program's own flags and moves the others down, so that the benchmark library sees
// only its own. With --puts=64 followed by --benchmark_filter=Small, the filter ends up in argv[1]
// and argc becomes 2.
void parseSizes(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--objects=", 10) == 0)
            listingObjects = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--puts=", 7) == 0)
            smallPuts = std::atoi(argv[i] + 7);
        else if (std::strncmp(argv[i], "--gets=", 7) == 0)
            smallGets = std::atoi(argv[i] + 7);
        else
            argv[out++] = argv[i];
    }
    argc = out;
}

}  // namespace

// Manual time makes the library report what SetIterationTime was given, which leaves out the
// preparation and the checks. The argument selects the engine.
BENCHMARK(BM_Listing)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NimboLs)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallPuts)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcurrentPuts)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcurrentGets)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Here the argument is the number of servers. Registered last, because the servers it adds keep
// running and would otherwise share the machine with the other benchmarks.
BENCHMARK(BM_SpreadPuts)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Has to come before the library's check for unrecognized arguments, which would reject the
    // size flags.
    parseSizes(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeSampleFile("engines", kSmallBytes);
    return 0;
}
