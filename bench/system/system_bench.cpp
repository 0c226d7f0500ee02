// Whole-system figures with the baselines they are judged against, all in
// one run on this machine, against a real nimbo-server on loopback:
//
//   baselines   raw loopback socket stream; 4 MiB request / 4-byte reply
//               loop; md5sum of the file; SQLite paging the listing's rows
//               straight from the catalogue
//   figures     1 GiB in inline-sized files (put, get); MD5-verified put
//               and get of a 1 GiB file; listing 100,000 data objects
//               through the collection reader and through the window
//               service
//
// Counters: MB/s or rows/s, and the peak resident memory (VmHWM, reset
// before each run) of client and server during transfers.
//
//   system_bench [--size-mib=N] [--objects=N] [benchmark flags]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/conn.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/login.h"
#include "core/msg.h"
#include "ops/coll_reader.h"
#include "ops/transfer.h"
#include "support/listing_seed.h"
#include "support/peak_memory.h"
#include "support/server_fixture.h"
#include "support/test_content.h"
#ifdef NIMBO_HAVE_SERVICES
#include "services/browse.h"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Unit of both socket baselines, which send whole blocks. A size that is a multiple of 4 MiB makes
// the bytes sent equal fileSize: the default 1024 MiB is 256 blocks.
constexpr int BLOCK = 4 * 1024 * 1024;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";
constexpr int kListingPage = 500;

// Changed by parseSizes before main makes the files and seeds the listing; a later change would
// leave the rates and row checks out of step with the data.
long long fileSize = 1024LL * 1024 * 1024;
int listingObjects = 100000;

// Built once on main's stack and reached through the global pointer below, since a benchmark
// function receives nothing but its State.
struct World {
    std::unique_ptr<TestGrid> grid;
    std::string dir;         // client files, on the same disk as the server's vault
    std::string bigFile;     // fileSize bytes
    std::string inlineFile;  // just below the inline limit
    std::string listing;     // collection of listingObjects data objects
    // The SQLite baseline filters by this id, while the listings through the server take the path.
    std::int64_t listingCollId = 0;
};
World* world = nullptr;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The seed is a constant, so nothing that differs from run to run enters the content from here.
void makeFile(const std::string& path, long long size) { writeRandomFile(path, size, 0x2545F4914F6CDD1DULL); }

// ---- peak resident memory ----

std::string serverPid() { return world->grid->pid() > 0 ? std::to_string(world->grid->pid()) : ""; }

// Construct it before the clock starts and call report after the timed part. The kernel's peak
// figure only grows, so without the reset a run would show the peak of a larger one before it.
struct PeakWatch {
    // Initialised before the constructor's body runs, which tests it. A pid of 0 or less means
    // there is no server process to measure, and the server counter is then left out.
    pid_t server = world->grid->pid();
    PeakWatch() {
        resetPeakMemory(::getpid());
        if (server > 0) resetPeakMemory(server);
    }
    void report(benchmark::State& state) const {
        state.counters["client_peak_MiB"] = peakMemoryMiB(::getpid());
        if (server > 0) state.counters["server_peak_MiB"] = peakMemoryMiB(server);
    }
};

// The benchmarks are registered with UseManualTime, so the time handed over here is the one shown.
// The rate uses decimal megabytes: 1 GiB in 2 s gives 1073741824 / 2 / 1e6, about 537 MB/s.
void reportRate(benchmark::State& state, double seconds, double bytes) {
    state.SetIterationTime(seconds);
    state.counters["MB/s"] = bytes / seconds / 1e6;
}

// Does not return null: a failed connection or password ends the program, so callers use the
// result unchecked. The caller owns the connection and closes it with closeConnection.
ClientConn* login() {
    RErrMsg err{};
    ClientConn* conn =
        openConnection(world->grid->host.c_str(), world->grid->port, kUser, world->grid->zone.c_str(), 0, &err);
    if (conn == nullptr || loginWithPassword(conn, kPassword) < 0) {
        std::fprintf(stderr, "login failed: %d\n", err.status);
        std::exit(1);
    }
    return conn;
}

std::string objectPath(const std::string& name) { return world->grid->home(kUser) + "/" + name; }

// Holds the request and its key-value list together, so that the list is cleared on each way out
// of a loop body, a break included.
struct ObjRequest {
    DataObjInp inp{};
    explicit ObjRequest(const std::string& path) {
        // snprintf cuts a path that is longer than the field and still terminates it.
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
        addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    }
    ~ObjRequest() { clearKeyVal(&inp.condInput); }
};

// ---- baselines: loopback sockets ----

struct LoopbackPair {
    int listenFd = -1;
    sockaddr_in addr{};
    // The port stays 0, so bind picks a free one and getsockname writes it back into addr for
    // connectClient. Listening already here lets a client connect before the other thread has
    // reached accept, because the kernel queues the connection.
    LoopbackPair() {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::listen(listenFd, 1);
    }
    // Closes the listening socket alone; the connected descriptors belong to the code that
    // accepted or connected them.
    ~LoopbackPair() { ::close(listenFd); }
    int connectClient() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        return fd;
    }
};

// Plain stream of 4 MiB writes, read and dropped on the other side.
void BM_RawLoopbackSocket(benchmark::State& state) {
    for (auto _ : state) {
        LoopbackPair pair;
        // The thread uses pair by reference, so it has to be joined before pair goes out of scope
        // at the end of the iteration.
        std::thread receiver([&] {
            int fd = ::accept(pair.listenFd, nullptr, nullptr);
            std::vector<char> buf(BLOCK);
            while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
            }
            ::close(fd);
        });
        int fd = pair.connectClient();
        // Filled before the clock starts, so touching its 4 MiB for the first time is not part of
        // the figure.
        std::vector<char> buf(BLOCK, 'x');
        auto t0 = Clock::now();
        for (long long sent = 0; sent < fileSize; sent += BLOCK) sockWriteAll(fd, buf.data(), BLOCK);
        ::shutdown(fd, SHUT_WR);
        // The clock is read after the join, so the time runs until the receiver has drained the
        // stream and not just until the last block fits in the socket buffers. The shutdown above
        // ends the receiver's loop; without it the join would not return.
        receiver.join();
        reportRate(state, secondsSince(t0), static_cast<double>(fileSize));
        ::close(fd);
    }
}

// The block road's pattern without the protocol: 4 MiB out, 4 bytes back.
void BM_BlockRequestReplyLoop(benchmark::State& state) {
    for (auto _ : state) {
        LoopbackPair pair;
        std::thread server([&] {
            int fd = ::accept(pair.listenFd, nullptr, nullptr);
            // Made on this end and on the client's, so that both run with the same options.
            koltSetSockOpt(fd, 0);
            // The reply goes out after a complete block. A short read, as after the client's
            // shutdown, ends the loop.
            std::vector<char> buf(BLOCK);
            while (sockReadAll(fd, buf.data(), BLOCK) == BLOCK) sendRawInt32(fd, BLOCK);
            ::close(fd);
        });
        int fd = pair.connectClient();
        koltSetSockOpt(fd, 0);
        std::vector<char> buf(BLOCK, 'x');
        auto t0 = Clock::now();
        // One block is under way at a time: the next waits for the reply to the last, so 1 GiB
        // costs 256 round trips.
        for (long long sent = 0; sent < fileSize; sent += BLOCK) {
            int ack = 0;
            if (sockWriteAll(fd, buf.data(), BLOCK) != BLOCK || readRawInt32(fd, &ack) < 0) break;
        }
        // Read before the shutdown and join, unlike in the plain stream: the last reply already
        // proves that the last block was received.
        double s = secondsSince(t0);
        ::shutdown(fd, SHUT_WR);
        server.join();
        reportRate(state, s, static_cast<double>(fileSize));
        ::close(fd);
    }
}

// ---- baseline: md5sum ----

void BM_Md5sum(benchmark::State& state) {
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The time includes starting a shell and md5sum, which weighs more the smaller the file
        // is.
        int rc = std::system(("md5sum '" + world->bigFile + "' > /dev/null").c_str());
        if (rc != 0) state.SkipWithError("md5sum failed");
        reportRate(state, secondsSince(t0), static_cast<double>(fileSize));
    }
}

// ---- transfers ----

void BM_PutVerified(benchmark::State& state) {
    // Connecting and logging in happen once, outside the loop, and are not timed.
    ClientConn* conn = login();
    for (auto _ : state) {
        PeakWatch peak;
        ObjRequest r(objectPath("verified"));
        auto t0 = Clock::now();
        // The checksum is taken inside the timed span, as part of the cost of a verified put. It
        // works on the request's condInput and so has to come before the put that sends this
        // request; if it fails, the put is not tried.
        int status = rcChksumLocFile(world->bigFile.c_str(), VERIFY_CHKSUM_KW, &r.inp.condInput);
        if (status >= 0) status = rcDataObjPut(conn, &r.inp, world->bigFile.c_str());
        double s = secondsSince(t0);
        // SkipWithError marks the run as failed but does not leave the loop body, so the lines
        // below still run.
        if (status < 0) state.SkipWithError(("put failed: " + std::to_string(status)).c_str());
        reportRate(state, s, static_cast<double>(fileSize));
        peak.report(state);
    }
    closeConnection(conn);
}

// Reads the object that BM_PutVerified stored under the same name, so the put has to run first in
// the same process; a benchmark filter must keep both.
void BM_GetVerified(benchmark::State& state) {
    ClientConn* conn = login();
    const std::string local = world->dir + "/verified.back";
    for (auto _ : state) {
        PeakWatch peak;
        ObjRequest r(objectPath("verified"));
        addKeyVal(&r.inp.condInput, VERIFY_CHKSUM_KW, "");
        auto t0 = Clock::now();
        int status = rcDataObjGet(conn, &r.inp, local.c_str());
        double s = secondsSince(t0);
        if (status < 0) state.SkipWithError(("get failed: " + std::to_string(status)).c_str());
        reportRate(state, s, static_cast<double>(fileSize));
        peak.report(state);
    }
    // Removed after the loop, so that deleting the large file stays out of the time.
    fs::remove(local);
    closeConnection(conn);
}

// fileSize bytes as files just below the inline limit, one request each.
int inlineFiles() { return static_cast<int>(std::max<long long>(1, fileSize / (MAX_INLINE_TRANSFER_SIZE - 1))); }

void BM_PutInlineBulk(benchmark::State& state) {
    ClientConn* conn = login();
    // The division rounds down and the count is at least 1, so a fileSize smaller than one inline
    // file still sends one.
    const int files = inlineFiles();
    for (auto _ : state) {
        PeakWatch peak;
        auto t0 = Clock::now();
        for (int i = 0; i < files; ++i) {
            // The same local file goes up under a new name each time: inline-0, inline-1 and so
            // on. Building the request lies inside the timed span here, as part of the cost of
            // many small files.
            ObjRequest r(objectPath("inline-" + std::to_string(i)));
            int status = rcDataObjPut(conn, &r.inp, world->inlineFile.c_str());
            if (status < 0) {
                state.SkipWithError(("put failed: " + std::to_string(status)).c_str());
                // Leaves the loop over the files, not the benchmark's own loop. The run is already
                // marked as failed, so the figures set below do not count as a result.
                break;
            }
        }
        // Based on the bytes of the files sent and not on fileSize, because the rounded-down file
        // count seldom adds up to it exactly.
        reportRate(state, secondsSince(t0), static_cast<double>(files) * (MAX_INLINE_TRANSFER_SIZE - 1));
        peak.report(state);
    }
    closeConnection(conn);
}

// Needs the objects BM_PutInlineBulk left behind. Both take the count from inlineFiles and build
// the same names, so a change to either must be made in both.
void BM_GetInlineBulk(benchmark::State& state) {
    ClientConn* conn = login();
    const int files = inlineFiles();
    // One local name serves all the gets, so the folder does not fill up with copies.
    const std::string local = world->dir + "/inline.back";
    for (auto _ : state) {
        PeakWatch peak;
        auto t0 = Clock::now();
        for (int i = 0; i < files; ++i) {
            ObjRequest r(objectPath("inline-" + std::to_string(i)));
            int status = rcDataObjGet(conn, &r.inp, local.c_str());
            if (status < 0) {
                state.SkipWithError(("get failed: " + std::to_string(status)).c_str());
                break;
            }
        }
        reportRate(state, secondsSince(t0), static_cast<double>(files) * (MAX_INLINE_TRANSFER_SIZE - 1));
        peak.report(state);
    }
    fs::remove(local);
    closeConnection(conn);
}

// ---- listings of one large collection ----

// CPU seconds (user + system) the server process has used so far.
double serverCpuSeconds(const std::string& pid) {
    // If the process is gone the string stays empty, no bracket is found below and the result is
    // 0.
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in brackets, which may itself hold spaces or brackets,
    // so fields are counted from the last closing bracket.
    size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    // Skipping the bracket and the space lands on field 3, which is why the count below starts at
    // 3: in "77 (a b) S 1", the first word read is S.
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)  // fields 14 and 15: utime, stime
        if (i >= 14) ticks += std::stod(field);
    // Ticks become seconds: at 100 ticks per second, 250 ticks are 2.5 s, and differences under 10
    // ms cannot be seen.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server's share of a listing: CPU time, which the machine's load
// disturbs less than the elapsed time.
struct ServerCpuWatch {
    // Must stay declared before start, whose initialiser reads it; members are initialised in the
    // order of declaration.
    std::string server = serverPid();
    double start = server.empty() ? 0 : serverCpuSeconds(server);
    void report(benchmark::State& state) const {
        if (!server.empty()) state.counters["server_cpu_ms"] = (serverCpuSeconds(server) - start) * 1e3;
    }
};

// A listing that stops early would look fast, so a count other than listingObjects marks the run
// as failed. The listings thus need no further check for an incomplete result.
void reportRows(benchmark::State& state, double seconds, long long rows) {
    state.SetIterationTime(seconds);
    state.counters["rows/s"] = static_cast<double>(rows) / seconds;
    state.counters["rows"] = static_cast<double>(rows);
    if (rows != listingObjects) state.SkipWithError(("listed " + std::to_string(rows) + " rows").c_str());
}

// The listing's columns paged straight from the catalogue file (keyset
// paging, the same page size as the collection reader).
void BM_ListingSqliteDirect(benchmark::State& state) {
    sqlite3* db = nullptr;
    // Opened read-only, because the running server uses the same file.
    sqlite3_open_v2((world->grid->root + "/catalogue.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Waits up to 10 s for a lock the server holds instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    // Keyset paging in the order of the collection's index, as the server pages.
    const char* sql =
        "SELECT d.data_id, d.repl_num, c.coll_name, d.data_name, d.data_size, d.data_type, d.resc_name, "
        "d.data_path, d.owner_name, d.checksum, d.repl_status, d.create_ts, d.modify_ts, d.data_mode "
        "FROM data_objects d JOIN collections c ON c.coll_id = d.coll_id "
        "WHERE d.coll_id = ? AND (d.data_id, d.repl_num) > (?, ?) ORDER BY d.data_id, d.repl_num LIMIT ?";
    for (auto _ : state) {
        auto t0 = Clock::now();
        sqlite3_stmt* st = nullptr;
        // Prepared once per run, inside the timed span; the pages then reuse the statement.
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        // The pair (-1, -1) sorts before any row whose id is not negative, so the first page
        // starts at the beginning.
        long long rows = 0, lastId = -1, lastRepl = -1;
        for (;;) {
            sqlite3_bind_int64(st, 1, world->listingCollId);
            sqlite3_bind_int64(st, 2, lastId);
            sqlite3_bind_int64(st, 3, lastRepl);
            sqlite3_bind_int(st, 4, kListingPage);
            int inPage = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                // The key of the last row read becomes the lower bound of the next page. After a
                // page that ends at (500, 0), the next begins with (500, 1) if there is one,
                // otherwise with the next id.
                lastId = sqlite3_column_int64(st, 0);
                lastRepl = sqlite3_column_int64(st, 1);
                // Columns 0 and 1 were read as the key; these are the other twelve. DoNotOptimize
                // keeps the compiler from dropping the unused results.
                for (int c = 2; c < 14; ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
                ++inPage;
            }
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            sqlite3_reset(st);
            rows += inPage;
            // A page that is not full is the last. With 100,000 rows there are 200 full pages and
            // then an empty one that ends the loop.
            if (inPage < kListingPage) break;
        }
        // Has to come before sqlite3_close, which refuses to close a connection with open
        // statements.
        sqlite3_finalize(st);
        reportRows(state, secondsSince(t0), rows);
    }
    sqlite3_close(db);
}

void BM_ListingCollReader(benchmark::State& state) {
    ClientConn* conn = login();
    for (auto _ : state) {
        ServerCpuWatch cpu;
        auto t0 = Clock::now();
        CollHandle handle{};
        long long rows = 0;
        // A failed open leaves rows at 0, which reportRows turns into an error. The handle is
        // released either way.
        if (rclOpenCollection(conn, world->listing.c_str(), 0, &handle) >= 0) {
            CollEnt ent{};
            while (rclReadCollection(conn, &handle, &ent) == 0) ++rows;
        }
        releaseCollHandle(&handle);
        reportRows(state, secondsSince(t0), rows);
        cpu.report(state);
    }
    closeConnection(conn);
}

#ifdef NIMBO_HAVE_SERVICES
void BM_ListingChildDataobjs(benchmark::State& state) {
    ClientConn* conn = login();
    for (auto _ : state) {
        ServerCpuWatch cpu;
        std::vector<nimboWinDataobj> objects;
        auto t0 = Clock::now();
        int status = nimboWinGetChildDataobjs(conn, world->listing, objects);
        // Read before the vector is destroyed, so freeing the rows is not counted.
        double s = secondsSince(t0);
        if (status < 0) state.SkipWithError(("listing failed: " + std::to_string(status)).c_str());
        reportRows(state, s, static_cast<long long>(objects.size()));
        cpu.report(state);
    }
    closeConnection(conn);
}
#endif

// Takes this program's own options out of argv and closes the gaps, so that benchmark::Initialize
// sees the rest. For example, "prog --objects=10 --benchmark_list_tests" becomes "prog
// --benchmark_list_tests" with argc 2.
void parseSizes(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
            fileSize = std::atoll(argv[i] + 11) * 1024 * 1024;
        else if (std::strncmp(argv[i], "--objects=", 10) == 0)
            listingObjects = std::atoi(argv[i] + 10);
        else
            argv[out++] = argv[i];
    }
    argc = out;
}

}  // namespace

BENCHMARK(BM_RawLoopbackSocket)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockRequestReplyLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5sum)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Benchmarks run in the order they are registered, and each get depends on the put registered
// before it. One iteration is fixed because a single run already moves the whole size.
BENCHMARK(BM_PutVerified)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetVerified)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutInlineBulk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInlineBulk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingSqliteDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingCollReader)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifdef NIMBO_HAVE_SERVICES
BENCHMARK(BM_ListingChildDataobjs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv) {
    parseSizes(argc, argv);
    benchmark::Initialize(&argc, argv);
    setLogVerbosity(2);
    World w;
    // Has to be set before the benchmarks run, as they and their helpers go through this pointer.
    world = &w;
    w.grid = TestGrid::start({.users = {{kUser, kPassword}}});
    // Beside the grid's root, not inside it. The path leads through the root, so it resolves only
    // while that folder exists.
    w.dir = w.grid->root + "/../system-bench-files";
    fs::create_directories(w.dir);
    w.bigFile = w.dir + "/big";
    w.inlineFile = w.dir + "/inline";
    makeFile(w.bigFile, fileSize);
    // The same size that inlineFiles divides by and the bulk rates multiply by; the three have to
    // change together.
    makeFile(w.inlineFile, MAX_INLINE_TRANSFER_SIZE - 1);
    const SeededListing seeded = seedListing(*w.grid, kUser, listingObjects);
    w.listing = seeded.path;
    w.listingCollId = seeded.collId;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Done while w still holds the grid, which is released when main returns.
    fs::remove_all(w.dir);
    return 0;
}
