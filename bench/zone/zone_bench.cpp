// One zone's write rate as servers are added, against real nimbo-server
// processes on one PostgreSQL catalogue that commits as deployed
// (synchronous_commit and fsync on), reached over TCP through a relay:
//   BM_ZonePuts/N/D   --puts puts of 4 KiB objects by 32 clients spread over N
//                     servers (1, 2, 3), the relay holding each byte D
//                     microseconds each way (0, or 1200: a 2.4 ms round
//                     trip), then checked: each put once
//
//   zone_bench [--puts=N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/gcc12_restrict.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "ops/transfer.h"
#include "server/catalogue/catalogue.h"
#include "support/postgres_cluster.h"
#include "support/server_fixture.h"
#include "support/small_puts.h"
#include "support/tcp_relay.h"


namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";
constexpr int kClients = 32;
constexpr std::size_t kObjectBytes = 4096;

const std::string& objectFile() { return sampleFile("zone", kObjectBytes, 'z'); }

int puts = 3200;

PostgresCluster& deployedCluster() {
    static std::unique_ptr<PostgresCluster> cluster =
        PostgresCluster::start(PostgresCluster::Owner::ThisProcess, "-c fsync=on -c synchronous_commit=on -c full_page_writes=on");
    return *cluster;
}

// One zone per relay delay: its grid, the relay its servers reach the
// catalogue through, and the ports of its running servers.
struct Zone {
    std::unique_ptr<TcpRelay> relay;
    std::unique_ptr<TestGrid> grid;
    std::vector<int> ports;
};

Zone& zoneOf(int delayMicroseconds) {
    PostgresCluster& cluster = deployedCluster();  // made first, so it goes after the zones
    static std::map<int, Zone> zones;
    Zone& z = zones[delayMicroseconds];
    if (!z.grid) {
        z.relay = std::make_unique<TcpRelay>("127.0.0.1", cluster.port(), std::chrono::microseconds(delayMicroseconds));
        z.grid = TestGrid::start({.catalogue = CatalogueEngine::Postgres,
                                  .users = {{kUser, kPassword}},
                                  .cluster = &cluster,
                                  .catalogueOverTcp = true,
                                  .catalogueTcpPort = z.relay->port()});
        z.ports = {z.grid->port};
    }
    return z;
}

std::int64_t objectsIn(const TestGrid& grid, const std::string& coll) {
    Db db(grid.catalogue);
    auto s = db.prepare(
        "SELECT COUNT(*) FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id WHERE c.coll_name = ?");
    s.bindAll(coll);
    return s.step() ? s.int64(0) : -1;
}

void makeCollection(const Zone& z, const std::string& coll) {
    ClientConn* admin = benchLogin(*z.grid, z.ports[0], kUser, kPassword);
    CollInpNew mk{};
    std::snprintf(mk.collName, sizeof mk.collName, "%s", coll.c_str());
    apiCollCreate(admin, &mk);
    closeConnection(admin);
}

NIMBO_GCC12_FALSE_RESTRICT_BEGIN
void BM_ZonePuts(benchmark::State& state) {
    const int servers = static_cast<int>(state.range(0));
    Zone& z = zoneOf(static_cast<int>(state.range(1)));
    while (z.ports.size() < static_cast<size_t>(servers)) z.ports.push_back(z.grid->startServer());
    const int perClient = puts / kClients;
    int round = 0;
    for (auto _ : state) {
        const std::string coll =
            z.grid->home(kUser) + "/zone-" + std::to_string(servers) + "-" + std::to_string(round++);
        makeCollection(z, coll);
        std::vector<ClientConn*> conns;
        for (int c = 0; c < kClients; ++c)
            conns.push_back(benchLogin(*z.grid, z.ports[static_cast<size_t>(c % servers)], kUser, kPassword));
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        const auto t0 = Clock::now();
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                const std::string prefix = "c" + std::to_string(c);
                if (putNumbered(conns[static_cast<size_t>(c)], coll, prefix, 0, perClient, objectFile(), false) < 0)
                    ++failed;
            });
        for (auto& t : clients) t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        for (ClientConn* conn : conns) closeConnection(conn);
        state.SetIterationTime(seconds);
        state.counters["ops/s"] = perClient * kClients / seconds;
        state.counters["servers"] = servers;
        if (failed > 0 || objectsIn(*z.grid, coll) != perClient * kClients)
            state.SkipWithError("the audit found missing or failed puts");
    }
}
NIMBO_GCC12_FALSE_RESTRICT_END

void parseSizes(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--puts=", 7) == 0) puts = std::atoi(argv[i] + 7);
        else argv[out++] = argv[i];
    }
    argc = out;
}

}  // namespace

BENCHMARK(BM_ZonePuts)
    ->ArgsProduct({{1, 2, 3}, {0, 1200}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    parseSizes(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeSampleFile("zone", kObjectBytes);
    return 0;
}
