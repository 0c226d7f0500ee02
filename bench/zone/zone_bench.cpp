// One zone's write rate as servers are added, against real nimbo-server
// processes on one PostgreSQL catalogue that commits as deployed
// (synchronous_commit and fsync on), reached over TCP:
//   BM_ZonePuts/N/D   --puts puts of 4 KiB objects by 32 clients spread over N
//                     servers (1, 2, 3), directly (D 0) or through a relay
//                     holding each byte D microseconds each way (1200: a
//                     2.4 ms round trip), then checked: each put once
//
//   zone_bench [--puts=N] [--cpu-sets=C/P/S1/S2/S3] [benchmark flags]
//
// --cpu-sets models separate hosts on one machine: the clients and the
// relay run on the CPUs C, PostgreSQL on P, the first server on S1, the
// second on S2 and so on (each a list such as 0-2,5); without it every part
// shares every CPU.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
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
std::vector<cpu_set_t> cpuSets;  // clients, PostgreSQL, then one per server; empty: all shared

cpu_set_t parseCpus(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(at, end - at);
        const size_t dash = item.find('-');
        const int first = std::atoi(item.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
        for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
        at = end + 1;
    }
    return set;
}

void parseCpuSets(const std::string& sets) {
    for (size_t at = 0; at <= sets.size();) {
        size_t end = sets.find('/', at);
        if (end == std::string::npos) end = sets.size();
        cpuSets.push_back(parseCpus(sets.substr(at, end - at)));
        at = end + 1;
    }
    if (cpuSets.size() < 3) throw std::invalid_argument("--cpu-sets needs the clients', PostgreSQL's and a server's");
}

void pinThisThread(size_t part) {
    if (cpuSets.empty()) return;
    const cpu_set_t& set = cpuSets[std::min(part, cpuSets.size() - 1)];
    if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

// Runs start (which starts processes, or threads that serve the clients) on
// the CPUs of one part, then goes back to the clients' CPUs.
template <class Start>
auto startOn(size_t part, Start&& start) {
    pinThisThread(part);
    auto started = start();
    pinThisThread(0);
    return started;
}

constexpr size_t kPostgresPart = 1;
size_t serverPart(size_t server) { return 2 + server; }

PostgresCluster& deployedCluster() {
    static std::unique_ptr<PostgresCluster> cluster = startOn(kPostgresPart, [] {
        return PostgresCluster::start(PostgresCluster::Owner::ThisProcess,
                                      "-c fsync=on -c synchronous_commit=on -c full_page_writes=on");
    });
    return *cluster;
}

// One zone per relay delay: its grid, the relay its servers reach the
// catalogue through (none for no delay: the relay's own hops would cost
// more than a near network does), and the ports of its running servers.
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
        if (delayMicroseconds > 0)
            z.relay =
                std::make_unique<TcpRelay>("127.0.0.1", cluster.port(), std::chrono::microseconds(delayMicroseconds));
        z.grid = startOn(serverPart(0), [&] {
            return TestGrid::start({.catalogue = CatalogueEngine::Postgres,
                                    .users = {{kUser, kPassword}},
                                    .cluster = &cluster,
                                    .catalogueOverTcp = true,
                                    .catalogueTcpPort = z.relay ? z.relay->port() : cluster.port()});
        });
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
    while (z.ports.size() < static_cast<size_t>(servers))
        z.ports.push_back(startOn(serverPart(z.ports.size()), [&] { return z.grid->startServer(); }));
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
        if (std::strncmp(argv[i], "--puts=", 7) == 0)
            puts = std::atoi(argv[i] + 7);
        else if (std::strncmp(argv[i], "--cpu-sets=", 11) == 0)
            parseCpuSets(argv[i] + 11);
        else
            argv[out++] = argv[i];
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
    pinThisThread(0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeSampleFile("zone", kObjectBytes);
    return 0;
}
