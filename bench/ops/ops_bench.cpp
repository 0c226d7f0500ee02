// Client operations against a real nimbo-server on loopback: listing a
// collection of 100,000 data objects with the collection reader, and a 1 GiB
// transfer by each road, beside the raw loopback throughput of this machine
// measured in the same run. Prints one line per figure.
//
//   ops_bench [--objects N] [--mib N] [--local DIR]
//
// --local puts the client's files under DIR (e.g. a tmpfs, to take the local
// disk out of the figures); the server's vault stays where the grid is.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/conn.h"
#include "core/login.h"
#include "core/msg.h"
#include "ops/coll_reader.h"
#include "ops/paths.h"
#include "ops/query.h"
#include "ops/transfer.h"
#include "support/server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// User plus system time of all threads of this process. Servers running as processes of their own
// are not included.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Client CPU share of the last transfer, to tell client time from server time.
double lastCpuShare = 0;

// A high-water mark, in KiB on Linux, that never goes down: a later figure includes the peaks of
// everything before it, so only a rise between two figures says something about the step between
// them.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ends the program on failure, so callers need no check; cleanUp still runs through atexit. The
// caller closes the connection.
ClientConn* login(const TestGrid& grid) {
    RErrMsg err{};
    ClientConn* conn = openConnection(grid.host.c_str(), grid.port, "bench", grid.zone.c_str(), 0, &err);
    if (conn == nullptr || loginWithPassword(conn, "bench-pw") < 0) {
        fprintf(stderr, "login failed\n");
        exit(1);
    }
    return conn;
}

// Holds the input of one transfer and releases its conditions when it goes out of scope, on
// success and failure alike.
struct Request {
    DataObjInp inp{};
    explicit Request(const std::string& path, long long size = 0) {
        snprintf(inp.objPath, sizeof inp.objPath, "%s", path.c_str());
        inp.dataSize = size;
    }
    ~Request() {
        // The conditions are placed in an otherwise empty query input because clearQueryInput is
        // the call used to free them.
        GenQueryInp holder{};
        holder.condInput = inp.condInput;
        clearQueryInput(&holder);
    }
};

void writeLocal(const std::string& path, long long size) {
    std::vector<char> block(TRANS_BLOCK_SIZE);
    // A fixed pattern that starts 7, 38, 69 and repeats every 256 bytes, so each run transfers the
    // same content.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    FILE* f = fopen(path.c_str(), "wb");
    for (long long done = 0; done < size;) {
        // The last write is cut to what is left: a file one byte short of 32 MiB takes seven full
        // 4 MiB blocks and one that is a byte shorter.
        size_t n = static_cast<size_t>(std::min<long long>(size - done, TRANS_BLOCK_SIZE));
        fwrite(block.data(), 1, n, f);
        done += n;
    }
    fclose(f);
}

// Raw loopback: one sender streams bytes in 4 MiB writes; and one 4 MiB
// request answered by a 4-byte reply, repeated (the block road's pattern).
void rawLoopback(long long bytes) {
    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    // The bind asked for port 0, so the system chose a free one; this reads it back into addr,
    // which the client then connects to.
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Listening starts before either thread, so the connect below can succeed even if the server
    // thread has not reached accept yet.
    listen(listenFd, 1);
    // Mode 0 is the one-way stream and mode 1 is the request and reply; each gets a fresh
    // connection on the same listening socket.
    for (int mode = 0; mode < 2; ++mode) {
        std::thread server([&] {
            int fd = accept(listenFd, nullptr, nullptr);
            koltSetSockOpt(fd, 0);
            std::vector<char> buf(TRANS_BLOCK_SIZE);
            for (long long got = 0; got < bytes;) {
                int n = sockReadAll(fd, buf.data(), TRANS_BLOCK_SIZE);
                // An error or an early end of the stream leaves the loop, so the thread ends and
                // can be joined.
                if (n <= 0) break;
                got += n;
                if (mode == 1) sendRawInt32(fd, n);
            }
            close(fd);
        });
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        koltSetSockOpt(fd, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::vector<char> buf(TRANS_BLOCK_SIZE, 'x');
        auto t0 = Clock::now();
        for (long long sent = 0; sent < bytes; sent += TRANS_BLOCK_SIZE) {
            sockWriteAll(fd, buf.data(), TRANS_BLOCK_SIZE);
            // Waiting for the reply keeps a single block under way at a time, so this mode pays a
            // round trip per 4 MiB: 256 of them for the default 1 GiB.
            if (mode == 1) {
                int ack;
                readRawInt32(fd, &ack);
            }
        }
        if (mode == 0) shutdown(fd, SHUT_WR);
        // The clock is read after the join, so it stops when the reader has taken everything and
        // not when the last write has merely reached a socket buffer.
        server.join();
        double s = secondsSince(t0);
        close(fd);
        printf("raw loopback %-28s %8.1f MB/s\n", mode == 0 ? "stream (4 MiB writes)" : "4 MiB request, 4 B reply",
               bytes / s / 1e6);
    }
    close(listenFd);
}

// Returns the elapsed seconds of one transfer and leaves its CPU share in lastCpuShare, which the
// next call overwrites; print it before transferring again. A failed transfer ends the program.
double putGet(ClientConn* conn, const std::string& local, const std::string& object, long long size, bool put) {
    auto t0 = Clock::now();
    double cpu0 = cpuSeconds();
    int status;
    if (put) {
        Request r(object);
        setKeyValue(&r.inp.condInput, "forceFlag", "");
        status = rcDataObjPut(conn, &r.inp, local.c_str());
    } else {
        Request r(object, size);
        // The gets of a road write to the same local file again and again, so they have to be
        // allowed to overwrite it.
        setKeyValue(&r.inp.condInput, "forceFlag", "");
        status = rcDataObjGet(conn, &r.inp, local.c_str());
    }
    double s = secondsSince(t0);
    // CPU time of all threads over elapsed time, so it can pass 1: two busy threads show as about
    // 200%.
    lastCpuShare = (cpuSeconds() - cpu0) / s;
    if (status < 0) {
        fprintf(stderr, "%s of %s failed: %d\n", put ? "put" : "get", object.c_str(), status);
        exit(1);
    }
    return s;
}

// The order matters: the block and inline roads are measured first, because the portal is then
// turned on for the rest of the run.
void transferRoads(TestGrid& grid, const std::string& dir, long long size) {
    std::string home = grid.home("bench");
    std::string big = dir + "/big";
    writeLocal(big, size);
    // Taken after the local file is written, so that the writing is part of the baseline and not
    // of the block road.
    long rssBefore = peakRssKiB();

    ClientConn* conn = login(grid);
    double put = putGet(conn, big, home + "/big-blocks", size, true);
    // The shift by 20 turns bytes into MiB for the label, while the rate is in decimal megabytes
    // of 1e6 bytes.
    printf("block road   put %lld MiB %32.1f MB/s  (client CPU %.0f%%)\n", size >> 20, size / put / 1e6,
           lastCpuShare * 100);
    double get = putGet(conn, dir + "/big.back", home + "/big-blocks", size, false);
    printf("block road   get %lld MiB %32.1f MB/s  (client CPU %.0f%%)\n", size >> 20, size / get / 1e6,
           lastCpuShare * 100);
    printf("peak RSS after block road: %ld KiB (before: %ld KiB)\n", peakRssKiB(), rssBefore);
    closeConnection(conn);

    // Inline road: files just below 32 MiB, as many as make up the same size.
    const long long inlineSize = MAX_INLINE_TRANSFER_SIZE - 1;
    std::string small = dir + "/inline";
    writeLocal(small, inlineSize);
    conn = login(grid);
    // At least one file even when the size is below the inline limit. The default 1 GiB gives 32
    // files.
    int count = static_cast<int>(std::max<long long>(1, size / inlineSize));
    double putS = 0, getS = 0;
    for (int i = 0; i < count; ++i) {
        std::string object = home + "/inline" + std::to_string(i);
        // Puts and gets alternate but are summed apart, so each rate covers only its own
        // direction.
        putS += putGet(conn, small, object, inlineSize, true);
        getS += putGet(conn, dir + "/inline.back", object, inlineSize, false);
    }
    printf("inline road  put %d x %lld B %21.1f MB/s\n", count, inlineSize, count * inlineSize / putS / 1e6);
    printf("inline road  get %d x %lld B %21.1f MB/s\n", count, inlineSize, count * inlineSize / getS / 1e6);
    printf("peak RSS after inline road: %ld KiB\n", peakRssKiB());
    closeConnection(conn);

    grid.turnPortalOn();
    // The earlier connection was closed before the portal was turned on; the portal transfers use
    // a new login.
    conn = login(grid);
    put = putGet(conn, big, home + "/big-portal", size, true);
    printf("portal road  put %lld MiB %32.1f MB/s  (client CPU %.0f%%)\n", size >> 20, size / put / 1e6,
           lastCpuShare * 100);
    get = putGet(conn, dir + "/big.back", home + "/big-portal", size, false);
    printf("portal road  get %lld MiB %32.1f MB/s  (client CPU %.0f%%)\n", size >> 20, size / get / 1e6,
           lastCpuShare * 100);
    printf("peak RSS after portal road: %ld KiB\n", peakRssKiB());
    closeConnection(conn);
}

void listing(TestGrid& grid, const std::string& dir, int objects) {
    std::string coll = grid.home("bench") + "/listing";
    ClientConn* conn = login(grid);
    mkColl(conn, coll.c_str());
    closeConnection(conn);
    std::string empty = dir + "/empty";
    // Empty objects are enough, since the listing reads only their entries and the setup stays
    // short.
    std::ofstream(empty).close();
    const int threads = 8;
    std::atomic<int> next{0};
    auto t0 = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            ClientConn* c = login(grid);
            // The shared counter gives each number to exactly one thread, and a thread stops at
            // the first number past the end. This spreads the work evenly even when some
            // connections are slower.
            for (int i; (i = next.fetch_add(1)) < objects;) {
                Request r(coll + "/obj" + std::to_string(i));
                if (rcDataObjPut(c, &r.inp, empty.c_str()) < 0) {
                    fprintf(stderr, "put %d failed\n", i);
                    exit(1);
                }
            }
            closeConnection(c);
        });
    }
    for (auto& w : workers) w.join();
    printf("setup: %d empty objects put by %d connections in %.1f s\n", objects, threads, secondsSince(t0));

    conn = login(grid);
    CollHandle handle{};
    std::vector<double> pageTimes;
    t0 = Clock::now();
    // The first page is timed from before the open, so it carries the cost of opening the
    // collection.
    auto pageStart = t0;
    rclOpenCollection(conn, coll.c_str(), 0, &handle);
    CollEnt ent{};
    int count = 0;
    while (rclReadCollection(conn, &handle, &ent) == 0) {
        // A page's time runs from the last row of the page before it to its own last row, so it
        // holds the fetch and the walk over the rows.
        if (++count % COLL_READER_PAGE_ROWS == 0) {
            pageTimes.push_back(secondsSince(pageStart));
            pageStart = Clock::now();
        }
    }
    if (count % COLL_READER_PAGE_ROWS != 0) pageTimes.push_back(secondsSince(pageStart));  // the last, short page
    double total = secondsSince(t0);
    releaseCollHandle(&handle);
    closeConnection(conn);
    // Without this check, front and back below would be called on an empty vector.
    if (pageTimes.empty()) {
        fprintf(stderr, "listing read no entries\n");
        exit(1);
    }
    // Sorted by duration, so the order of the pages is lost. With an even number the median is the
    // upper of the middle two: of 4 pages, the third smallest.
    std::sort(pageTimes.begin(), pageTimes.end());
    printf("listing %d data objects: %.3f s total, %zu pages of %d: min %.2f ms, median %.2f ms, max %.2f ms\n", count,
           total, pageTimes.size(), COLL_READER_PAGE_ROWS, pageTimes.front() * 1e3,
           pageTimes[pageTimes.size() / 2] * 1e3, pageTimes.back() * 1e3);
}

// The test grid and the local files go on every way out, exit(1) of a failed
// step included.
std::unique_ptr<TestGrid> benchGrid;
// Stays empty until the directory exists, which is how cleanUp knows whether there is something to
// remove.
std::string benchDir;

// The grid goes first and the local files after it. Resetting an empty pointer does nothing, so
// this also works when the grid never started.
void cleanUp() {
    benchGrid.reset();
    std::error_code ec;
    if (!benchDir.empty()) std::filesystem::remove_all(benchDir, ec);
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each figure as soon as it is printed, also when the output goes to a
    // pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int objects = 100000;
    long long mib = 1024;
    std::string localRoot = "/tmp";
    // Options are read in pairs of name and value; a last name without a value and names not
    // listed here are ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--objects") == 0) objects = atoi(argv[i + 1]);
        if (strcmp(argv[i], "--mib") == 0) mib = atoll(argv[i + 1]);
        if (strcmp(argv[i], "--local") == 0) localRoot = argv[i + 1];
    }
    std::string tmpl = localRoot + "/nimbo-ops-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    std::string dir = benchDir = tmpl;
    // Registered before the grid starts, so a failed step that calls exit is covered. The globals
    // were constructed before main, so this handler runs before their destructors and can still
    // use them.
    std::atexit(cleanUp);
    benchGrid = TestGrid::start({.users = {{"bench", "bench-pw"}}});
    rawLoopback(mib << 20);
    transferRoads(*benchGrid, dir, mib << 20);
    // Measured again after the transfers, so that a change in the machine's speed during the run
    // shows beside the figures.
    rawLoopback(mib << 20);
    if (objects > 0) listing(*benchGrid, dir, objects);
    return 0;
}
