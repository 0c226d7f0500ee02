// Put and get of a 1 GiB file with the client library (rcDataObjPut,
// rcDataObjGet) through nimbo-server by the block road (4 MiB requests on the
// main connection) and the portal road, beside plain
// loopback socket copies of the same file: one whose receiver writes and
// fsyncs into the vault folder (what a put does), one whose receiver only
// writes (what a get does). Counters: MB/s, ratio to the matching raw copy,
// peak resident memory of server and client during the transfer.
//
//   transfer_bench [--size-mib=N] [--vault-dir=DIR]
//
// --vault-dir puts the server's vault (and the synced raw copy) on DIR, for
// example a tmpfs, to separate protocol cost from disk cost.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/conn.h"
#include "core/error_codes.h"
#include "core/key_val.h"
#include "core/keywords.h"
#include "core/login.h"
#include "core/msg.h"
#include "ops/transfer.h"
#include "support/server_fixture.h"
#include "support/test_content.h"

namespace {

// Buffer size of the raw copies; the library's transfers are not given it.
constexpr int BLOCK = 4 * 1024 * 1024;
long long fileSize = 1024LL * 1024 * 1024;
std::string vaultDir;  // "" = the server's own vault

struct Setup {
    std::unique_ptr<TestGrid> grid;
    std::string dir, localFile, downloaded, vault;
    // Filled by the raw copies and read by the transfers that run after them. 0 means not
    // measured, and report then leaves the ratio out.
    double rawSyncedMBps = 0, rawMBps = 0;
};
Setup* setup = nullptr;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void makeFile(const std::string& path, long long size) { writeRandomFile(path, size, 88172645463325252ULL); }

// ---- peak resident memory (VmHWM), reset before each transfer ----

std::string serverPid() {
    // If /proc cannot be opened, the loop does not run and the result is empty, which report takes
    // as no server to measure.
    DIR* proc = ::opendir("/proc");
    std::string found;
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        // An entry without a readable cmdline gives an empty string, which matches nothing below.
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The grid's root in the arguments tells this server from others on the machine. Arguments
        // in cmdline end with a zero byte, so searching for "run" with that byte does not match a
        // longer word such as "runner".
        if (cmd.find("nimbo-server") != std::string::npos && cmd.find(setup->grid->root) != std::string::npos &&
            cmd.find(std::string("run") + '\0') != std::string::npos)
            found = e->d_name;
    }
    if (proc) ::closedir(proc);
    return found;
}

// Writing 5 sets the peak back to the present resident size. The temporary stream is flushed and
// closed at the end of the statement, so the reset has happened when the function returns.
void resetPeak(const std::string& pid) { std::ofstream("/proc/" + pid + "/clear_refs") << "5"; }

// The kernel gives the figure in kB, so 204800 becomes 200 MiB. The result is 0 when the process
// has no status file any more.
double peakMiB(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// ---- client side: the client library's put and get ----

int putFile(ClientConn* conn, const std::string& obj, const std::string& local) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", obj.c_str());
    // Announces fileSize whatever the local file holds, so local has to be a file of exactly that
    // size.
    inp.dataSize = fileSize;
    addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    // This resource exists only when --vault-dir was given, since main creates it under the same
    // condition.
    if (!vaultDir.empty()) addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, "benchResc");
    int status = rcDataObjPut(conn, &inp, local.c_str());
    clearKeyVal(&inp.condInput);
    return status;
}

int getFile(ClientConn* conn, const std::string& obj, const std::string& local) {
    DataObjInp inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s", obj.c_str());
    addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    int status = rcDataObjGet(conn, &inp, local.c_str());
    clearKeyVal(&inp.condInput);
    return status;
}

// ---- the plain socket copy ----

double rawCopy(const std::string& from, const std::string& to, bool sync) {
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left 0: bind picks a free one and getsockname writes it back for the connect
    // below. Listening starts before the thread does, so the connect cannot come too early.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(lfd, 1);
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Starts before the thread and the connection exist, so setting them up counts towards the
    // copy.
    auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        int s = ::accept(lfd, nullptr, nullptr);
        int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> buf(BLOCK);
        ssize_t n;
        while ((n = ::read(s, buf.data(), buf.size())) > 0) {
            ssize_t ignored = ::write(out, buf.data(), static_cast<size_t>(n));
            (void)ignored;
        }
        // Falls inside the measured time, because the clock is read after the join.
        if (sync) ::fsync(out);
        ::close(out);
        ::close(s);
    });
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int in = ::open(from.c_str(), O_RDONLY);
    std::vector<char> buf(BLOCK);
    ssize_t n;
    while ((n = ::read(in, buf.data(), buf.size())) > 0) sockWriteAll(s, buf.data(), static_cast<int>(n));
    ::close(in);
    ::close(s);
    // Closing the sending socket gives the receiver its end of file; without that the join would
    // wait for ever.
    receiver.join();
    ::close(lfd);
    return seconds(start);
}

ClientConn* login() {
    RErrMsg err{};
    ClientConn* conn =
        openConnection(setup->grid->host.c_str(), setup->grid->port, "bench", setup->grid->zone.c_str(), 0, &err);
    if (!conn || loginWithPassword(conn, "bench-pw") != 0) return nullptr;
    return conn;
}

// Appends a line and does not rewrite the file, so switching relies on the last portal line
// winning. The restart ends existing connections and changes the server's pid, so log in and look
// up the pid afterwards.
void setPortal(bool on) {
    setup->grid->stop();
    std::ofstream(setup->grid->root + "/nimbo-server.conf", std::ios::app) << "portal=" << (on ? 1 : 0) << "\n";
    setup->grid->restart();
}

void report(benchmark::State& state, double secs, const std::string& pid, double baselineMBps) {
    // Decimal megabytes: 1 GiB in 2 s is about 537 MB/s, and against a raw copy at 1074 MB/s the
    // ratio is 0.5.
    double mbps = fileSize / 1e6 / secs;
    state.SetIterationTime(secs);
    state.SetBytesProcessed(fileSize);
    state.counters["MB/s"] = mbps;
    if (baselineMBps > 0) state.counters["ratio_to_raw"] = mbps / baselineMBps;
    if (!pid.empty()) state.counters["server_peak_MiB"] = peakMiB(pid);
    // "self" names this process under /proc, so no pid is needed.
    state.counters["client_peak_MiB"] = peakMiB("self");
}

void rawBenchmark(benchmark::State& state, bool sync) {
    // The synced copy goes to the vault's folder, so that it meets the same disk as a put. The
    // plain one goes to the client's folder, where a get writes.
    std::string target = (sync ? setup->vault : setup->dir) + "/raw-copy";
    for (auto _ : state) {
        resetPeak("self");
        double secs = rawCopy(setup->localFile, target, sync);
        (sync ? setup->rawSyncedMBps : setup->rawMBps) = fileSize / 1e6 / secs;
        report(state, secs, "", 0);
        ::unlink(target.c_str());
    }
}

void BM_RawCopySynced(benchmark::State& s) { rawBenchmark(s, true); }
void BM_RawCopy(benchmark::State& s) { rawBenchmark(s, false); }

void transfer(benchmark::State& state, bool portal, bool put) {
    // First of all, since the connection and the pid taken below belong to the restarted server.
    setPortal(portal);
    ClientConn* conn = login();
    std::string pid = serverPid();
    std::string obj = setup->grid->home("bench") + "/big";
    // A get needs an object to fetch. This upload is not timed, and the peaks are reset after it,
    // so it does not show in the figures.
    if (!put && putFile(conn, obj, setup->localFile) < 0) state.SkipWithError("upload before the get failed");
    for (auto _ : state) {
        resetPeak(pid);
        resetPeak("self");
        auto start = std::chrono::steady_clock::now();
        int status = put ? putFile(conn, obj, setup->localFile) : getFile(conn, obj, setup->downloaded);
        double secs = seconds(start);
        if (status < 0) state.SkipWithError(("transfer failed: " + std::to_string(status)).c_str());
        // A put is judged against the synced copy and a get against the plain one.
        report(state, secs, pid, put ? setup->rawSyncedMBps : setup->rawMBps);
    }
    closeConnection(conn);
}

void BM_PutBlocks(benchmark::State& s) { transfer(s, false, true); }
void BM_GetBlocks(benchmark::State& s) { transfer(s, false, false); }
void BM_PutPortal(benchmark::State& s) { transfer(s, true, true); }
void BM_GetPortal(benchmark::State& s) { transfer(s, true, false); }

}  // namespace

// The raw copies are registered first because the transfers divide by their rates. A filter that
// drops them leaves out the ratio but not the other figures.
BENCHMARK(BM_RawCopySynced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutBlocks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBlocks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutPortal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPortal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // These options stay in argv; benchmark::Initialize removes the ones it knows and leaves the
    // others alone.
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
            fileSize = std::atoll(argv[i] + 11) * 1024 * 1024;
        else if (std::strncmp(argv[i], "--vault-dir=", 12) == 0)
            vaultDir = argv[i] + 12;
    benchmark::Initialize(&argc, argv);
    Setup s;
    setup = &s;
    s.grid = TestGrid::start({.users = {{"bench", "bench-pw"}}});
    s.dir = s.grid->root + "/../bench-files";
    std::filesystem::create_directories(s.dir);
    s.localFile = s.dir + "/local-1g";
    s.downloaded = s.dir + "/downloaded";
    s.vault = s.grid->root + "/vault";
    if (!vaultDir.empty()) {
        // The pid keeps apart runs that share the same DIR.
        s.vault = vaultDir + "/bench-vault-" + std::to_string(::getpid());
        std::filesystem::create_directories(s.vault);
        if (s.grid->admin({"mkresc", "benchResc", "--vault", s.vault}) != 0) return 1;
    }
    makeFile(s.localFile, fileSize);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(s.dir);
    // Removes just the folder made above; the server's own vault is left to the grid.
    if (!vaultDir.empty()) std::filesystem::remove_all(s.vault);
    return 0;
}
