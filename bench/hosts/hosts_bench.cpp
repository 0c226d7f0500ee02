// Transfers to a resource of another host: two hosts (network namespaces,
// a server on each, one PostgreSQL catalogue), resource resc1 on host1, the
// client in the root namespace. "direct" talks to host1's server, which
// holds resc1; "forwarded" talks to host0's server, which passes the
// transfer on to host1's.
//   BM_HostPut/R/ROAD, BM_HostGet/R/ROAD  a --size-mib object on resc1 (MiB/s),
//                                         ROAD "blocks" (portal off) or "portal"
//   BM_HostSmallPuts/R                    --small-puts puts of 4 KiB objects (ops/s)
//   BM_CutOffHostPut                      with host1 cut off the network, puts of a
//                                         small object onto resc1 through host0, which
//                                         fail as the host being down: "first s" the
//                                         first, "next s" each of the 5 after it, while
//                                         host0 remembers host1 as down
// R is "direct" or "forwarded". Needs root for the namespaces; elsewhere it
// prints why and runs nothing.
//
//   hosts_bench [--size-mib=N (>= 32)] [--small-puts=N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/api_wrappers.h"
#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "ops/transfer.h"
#include "support/host_grid.h"
#include "support/test_content.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";
constexpr const char* kResource = "resc1";
constexpr int kResourceHost = 1;
constexpr long long kMiB = 1024 * 1024;
constexpr long long kSmallSize = 4 * 1024;

long long largeSize = 1024 * kMiB;
int smallPuts = 1000;

struct Setup {
    std::unique_ptr<HostGrid> grid;
    std::string dir;  // local files
    std::string largeFile, smallFile, downloaded;
    bool largeStored = false;  // the large object is on resc1
    int round = 0;             // numbers the small puts' collections
};
Setup* setup = nullptr;

// The server a route talks to: host1's own, or host0's that forwards.
int hostOf(bool forwarded) { return forwarded ? 0 : kResourceHost; }

std::string largeObject() { return setup->grid->home(kUser) + "/large"; }

struct ConnCloser {
    void operator()(ClientConn* conn) const { closeConnection(conn); }
};
using Conn = std::unique_ptr<ClientConn, ConnCloser>;

Conn login(int host) {
    const GridHost& h = setup->grid->host(host);
    RErrMsg err{};
    Conn conn(openConnection(h.address.c_str(), h.port, kUser, setup->grid->zone.c_str(), 0, &err));
    if (!conn || loginWithPassword(conn.get(), kPassword) < 0)
        throw std::runtime_error("login to " + h.name + " failed");
    return conn;
}

int putFile(ClientConn* conn, const std::string& obj, const std::string& local) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", obj.c_str());
    addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, kResource);
    const int status = rcDataObjPut(conn, &inp, local.c_str());
    clearKeyVal(&inp.condInput);
    return status;
}

int getFile(ClientConn* conn, const std::string& obj, const std::string& local) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", obj.c_str());
    addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    const int status = rcDataObjGet(conn, &inp, local.c_str());
    clearKeyVal(&inp.condInput);
    return status;
}

// Whether a vault file of the large object's size lies on the resource host.
bool largeObjectOnResourceHost() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(setup->grid->host(kResourceHost).vault, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string().find("large") != std::string::npos &&
            static_cast<long long>(it->file_size()) == largeSize)
            return true;
    return false;
}

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void reportMiBps(benchmark::State& state, double seconds) {
    state.SetIterationTime(seconds);
    state.counters["MiB/s"] = static_cast<double>(largeSize) / kMiB / seconds;
}

void BM_HostPut(benchmark::State& state, bool forwarded, bool portal) {
    setup->grid->setPortal(portal);
    Conn conn = login(hostOf(forwarded));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int status = putFile(conn.get(), largeObject(), setup->largeFile);
        reportMiBps(state, secondsSince(t0));
        setup->largeStored = status >= 0;
        if (status < 0)
            state.SkipWithError(("put failed: " + std::to_string(status)).c_str());
        else if (!largeObjectOnResourceHost())
            state.SkipWithError("the object is not on host1's vault");
    }
}

void BM_HostGet(benchmark::State& state, bool forwarded, bool portal) {
    setup->grid->setPortal(portal);
    if (!setup->largeStored) {
        const int status = putFile(login(kResourceHost).get(), largeObject(), setup->largeFile);
        setup->largeStored = status >= 0;
        if (status < 0) state.SkipWithError(("the put before the get failed: " + std::to_string(status)).c_str());
    }
    Conn conn = login(hostOf(forwarded));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int status = getFile(conn.get(), largeObject(), setup->downloaded);
        reportMiBps(state, secondsSince(t0));
        std::error_code ec;
        if (status < 0)
            state.SkipWithError(("get failed: " + std::to_string(status)).c_str());
        else if (static_cast<long long>(fs::file_size(setup->downloaded, ec)) != largeSize)
            state.SkipWithError("the download has the wrong size");
        fs::remove(setup->downloaded, ec);
    }
}

// A new collection for one run of small puts, so each run creates objects.
std::string freshCollection(ClientConn* conn, bool forwarded) {
    const std::string coll =
        setup->grid->home(kUser) + "/small-" + (forwarded ? "forwarded-" : "direct-") + std::to_string(setup->round++);
    CollInpNew mk{};
    std::snprintf(mk.collName, sizeof mk.collName, "%s", coll.c_str());
    if (apiCollCreate(conn, &mk) < 0) throw std::runtime_error("cannot make " + coll);
    return coll;
}

void BM_HostSmallPuts(benchmark::State& state, bool forwarded) {
    setup->grid->setPortal(false);
    Conn conn = login(hostOf(forwarded));
    for (auto _ : state) {
        const std::string coll = freshCollection(conn.get(), forwarded);
        int status = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < smallPuts && status >= 0; ++i)
            status = putFile(conn.get(), coll + "/small-" + std::to_string(i), setup->smallFile);
        const double seconds = secondsSince(t0);
        state.SetIterationTime(seconds);
        state.counters["ops/s"] = smallPuts / seconds;
        if (status < 0) state.SkipWithError(("put failed: " + std::to_string(status)).c_str());
    }
}

void BM_CutOffHostPut(benchmark::State& state) {
    constexpr int kNext = 5;
    setup->grid->setPortal(false);
    Conn conn = login(0);
    setup->grid->network().setConnected(kResourceHost, false);
    for (auto _ : state) {
        const std::string obj = setup->grid->home(kUser) + "/onto-a-cut-off-host";
        auto t0 = Clock::now();
        int status = putFile(conn.get(), obj, setup->smallFile);
        const double first = secondsSince(t0);
        t0 = Clock::now();
        for (int i = 0; i < kNext && status == SYS_RESC_IS_DOWN; ++i)
            status = putFile(conn.get(), obj, setup->smallFile);
        const double next = secondsSince(t0) / kNext;
        state.SetIterationTime(first + next * kNext);
        state.counters["first s"] = first;
        state.counters["next s"] = next;
        if (status != SYS_RESC_IS_DOWN) state.SkipWithError(("not down: " + std::to_string(status)).c_str());
    }
    setup->grid->network().setConnected(kResourceHost, true);
}

void oneTimedRun(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

const char* routeName(bool forwarded) { return forwarded ? "/forwarded" : "/direct"; }
const char* roadName(bool portal) { return portal ? "/portal" : "/blocks"; }

// Grouped by road: run in this order, the servers restart once to switch the
// portal on.
void registerBenchmarks() {
    for (bool portal : {false, true}) {
        for (bool forwarded : {false, true})
            oneTimedRun(benchmark::RegisterBenchmark(
                (std::string("BM_HostPut") + routeName(forwarded) + roadName(portal)).c_str(), BM_HostPut, forwarded,
                portal));
        for (bool forwarded : {false, true})
            oneTimedRun(benchmark::RegisterBenchmark(
                (std::string("BM_HostGet") + routeName(forwarded) + roadName(portal)).c_str(), BM_HostGet, forwarded,
                portal));
    }
    for (bool forwarded : {false, true})
        oneTimedRun(benchmark::RegisterBenchmark((std::string("BM_HostSmallPuts") + routeName(forwarded)).c_str(),
                                                 BM_HostSmallPuts, forwarded));
    oneTimedRun(benchmark::RegisterBenchmark("BM_CutOffHostPut", BM_CutOffHostPut));
}

void parseSizes(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
            largeSize = std::atoll(argv[i] + 11) * kMiB;
        else if (std::strncmp(argv[i], "--small-puts=", 13) == 0)
            smallPuts = std::atoi(argv[i] + 13);
        else
            argv[out++] = argv[i];
    }
    argc = out;
}

// The grid and the local files; false, with the reason printed, when the
// hosts cannot be made here.
bool prepare(Setup& s) {
    std::string why;
    s.grid = HostGrid::make({.hosts = 2, .users = {{kUser, kPassword}}}, &why);
    if (!s.grid) {
        std::printf("hosts_bench: skipped, %s\n", why.c_str());
        return false;
    }
    char pattern[] = "/tmp/nimbo-hosts-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    s.dir = pattern;
    s.largeFile = s.dir + "/large";
    s.smallFile = s.dir + "/small";
    s.downloaded = s.dir + "/downloaded";
    writeRandomFile(s.largeFile, largeSize, 0x4057b3ecULL);
    writeRandomFile(s.smallFile, kSmallSize, 0x5a11ULL);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    parseSizes(argc, argv);
    if (largeSize < MAX_INLINE_TRANSFER_SIZE || smallPuts <= 0) {
        std::fprintf(stderr,
                     "hosts_bench: --size-mib takes 32 or more (smaller files travel inline), "
                     "--small-puts a positive number\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Setup s;
    setup = &s;
    int status = 0;
    try {
        if (prepare(s)) {
            registerBenchmarks();
            benchmark::RunSpecifiedBenchmarks();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hosts_bench: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    std::error_code ec;
    if (!s.dir.empty()) fs::remove_all(s.dir, ec);
    return status;
}
